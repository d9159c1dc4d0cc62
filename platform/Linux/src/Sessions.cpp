// SPDX-License-Identifier: Apache-2.0
// Seats of a user's active sessions, from logind's records through sd-login.
#include <Linux/Sessions.h>

#include <cstdlib>
#include <systemd/sd-login.h>
#include <unistd.h>

namespace linuxsys {

bool sessionsRecorded() {
    return ::access("/run/systemd/seats/", F_OK) == 0;
}

bool activeOnSeat(uid_t uid, const std::string& seat) {
    char** seats = nullptr;
    int count = sd_uid_get_seats(uid, 1, &seats);
    bool found = false;
    for (int i = 0; seats && i < count; ++i) {
        if (seat == seats[i]) found = true;
        std::free(seats[i]);
    }
    std::free(seats);
    return found;
}

} // namespace linuxsys
