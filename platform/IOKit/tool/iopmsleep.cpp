// SPDX-License-Identifier: Apache-2.0
// iopmsleep: asks the registered processes whether the system may sleep, then suspends it
// through logind or says who refused.
//   iopmsleep [--timeout MS]
// Exit status: 0 suspend asked, 1 refused, 2 no bus or logind failed, 64 usage.
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <IOKit/pwr_mgt/IOPMSleepRequest.h>
#include <Linux/ProgramOptions.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Printed to standard error, with exit status 64, for any argument other than a complete --timeout
// MS pair.
const char usage[] =
    "usage: iopmsleep [--timeout MS]\n"
    "       iopmsleep --version | --help\n"
    "Asks every process registered for sleep notifications whether the system may sleep, then\n"
    "suspends it through logind, or says who refused.\n"
    "  --timeout MS  how long the processes are waited for (0 to 600000)\n"
    "Exit status: 0 suspend asked, 1 refused, 2 no bus or logind failed, 64 usage.\n";

} // namespace

int main(int argc, char** argv) {
    // A value here means a standard option was recognised, and its status is returned before any
    // other argument is read.
    if (auto status = linuxsys::answerStandardOption(argc, argv, "iopmsleep", usage)) {
        return *status;
    }
    std::chrono::milliseconds bound = iokit::kCanSleepAnswerBound;
    for (int i = 1; i < argc; ++i) {
        // A trailing --timeout with no value fails this test and falls to the usage branch.
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long ms = std::strtol(argv[++i], &end, 10);
            // The value must be all digits and within 0 to kLongestCanSleepWait: "5s" stops strtol
            // at 's', so *end is not NUL and the call exits with 64.
            if (!end || *end || ms < 0 || ms > iokit::kLongestCanSleepWait.count()) {
                std::fprintf(stderr, "iopmsleep: --timeout takes milliseconds (0 to 600000)\n");
                return 64;
            }
            bound = std::chrono::milliseconds(ms);
        } else {
            std::fputs(usage, stderr);
            return 64;
        }
    }
    iokit::SleepRequestOutcome outcome = iokit::requestSystemSleep(bound);
    // One asked process prints "process" and two print "processes"; the request number is shown as
    // eight hex digits.
    std::printf("asked %d registered process%s (request %08x)", outcome.asked,
                outcome.asked == 1 ? "" : "es", outcome.request);
    if (outcome.unanswered) std::printf(", %d did not answer", outcome.unanswered);
    std::printf("\n");
    for (const auto& refusal : outcome.refusedBy)
        std::printf("refused by pid %d (%s)\n", static_cast<int>(refusal.pid),
                    refusal.busName.c_str());
    // Maps the outcome to the documented exit status: success 0, refusal 1, no bus 2, and any
    // other status is a logind failure reported with its error text, also 2.
    switch (outcome.status) {
    case kIOReturnSuccess:
        std::printf("suspending\n");
        return 0;
    case kIOReturnNotPermitted:
        std::printf("the system will not sleep\n");
        return 1;
    case kIOReturnNotReady:
        std::printf("no system bus\n");
        return 2;
    default:
        std::printf("logind did not suspend: %s\n", outcome.error.c_str());
        return 2;
    }
}
