// SPDX-License-Identifier: Apache-2.0
// The power tests' helpers that are not inline: iopmsleep run in a child while the run loop
// turns, and this process's registration name as the bus lists it.
#include "PowerTestSupport.h"

#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace powertest {

// Runs iopmsleep with the given --timeout, its standard output sent to a file in dir, and checks
// about every 20 ms whether it has ended, for at most 20 s. With serve, each wait turns this
// thread's run loop so this process's registrations are handed the child's queries and can answer.
// Without it, they hear nothing meanwhile.
SleepRequest requestSleep(testsupport::TempDir& dir, const char* timeoutMs, bool serve,
                          const std::function<void()>& eachTurn) {
    std::string out = (dir.path() / "iopmsleep.out").string();
    testsupport::ChildOptions options;
    options.standardOutput = out;
    testsupport::ChildProcess child(IOPMSLEEP_PATH, {"iopmsleep", "--timeout", timeoutMs}, options);
    SleepRequest result;
    std::optional<int> status;
    auto end = std::chrono::steady_clock::now() + 20s;
    // child.wait(0ms) only checks and does not block; the loop goes on while it gives no status
    // and the deadline has not passed.
    while (!(status = child.wait(0ms)) && std::chrono::steady_clock::now() < end) {
        if (serve)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
        else
            usleep(20000);
        // eachTurn runs after every wait, so a caller can answer or inspect notifications while
        // the request is still open.
        if (eachTurn) eachTurn();
    }
    // status stays -1 when the child is still running at the deadline or did not exit normally,
    // for example when a signal ended it.
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    // The output is read in every case, so a timed-out or failed request still shows what it
    // printed.
    result.output = testsupport::readFile(out);
    return result;
}

// Asks the bus for every name it knows and returns the first one that starts with this process's
// client prefix. The result is empty when ListNames fails or no name matches.
std::string registeredName(sd_bus* bus) {
    linuxsys::BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames", error.get(), &reply, "") < 0)
        return {};
    linuxsys::BusMessage owned(reply);
    // The trailing underscore keeps pid 12 from matching a name made for pid 123, whose prefix
    // ends in "c123_".
    std::string own = "com.quenlark.Quintaver.Power.Client.c" + std::to_string(getpid()) + "_";
    sd_bus_message_enter_container(reply, 'a', "s");
    const char* name = nullptr;
    while (sd_bus_message_read(reply, "s", &name) > 0)
        if (std::string(name).starts_with(own)) return name;
    return {};
}

} // namespace powertest
