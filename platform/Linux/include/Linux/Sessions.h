// SPDX-License-Identifier: Apache-2.0
// Login sessions as logind records them: whether a user sits at a seat now.
#pragma once
#include <string>
#include <sys/types.h>

namespace linuxsys {

// Whether logind keeps records of seats here at all (/run/systemd/seats exists).
bool sessionsRecorded();

// Whether the user has an active session on the seat ("seat0" for a device no seat claims).
// False where logind keeps no record (a container, a server without it).
bool activeOnSeat(uid_t uid, const std::string& seat);

} // namespace linuxsys
