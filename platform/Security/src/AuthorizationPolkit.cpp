// SPDX-License-Identifier: Apache-2.0
// Rights checked as polkit actions: which action a right is, and its name, the asking program
// and the message naming both as the details.
#include "AuthorizationPolkit.h"

#include "AskingApplication.h"

#include <Linux/ProcessImage.h>
#include <Linux/UnixSocket.h>

#include <Security/Authorization.h>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace authorization {
bool currentProcess(Subject& out) {
    auto start = linuxsys::processStartTime(::getpid());
    if (!start) return false;
    out = Subject{::getpid(), *start, ::getuid()};
    return true;
}

OSStatus statusOf(Decision decision) {
    switch (decision) {
    case Decision::granted:
        return errAuthorizationSuccess;
    case Decision::challenge:
        return errAuthorizationInteractionNotAllowed;
    case Decision::denied:
        return errAuthorizationDenied;
    case Decision::dismissed:
        return errAuthorizationCanceled;
    case Decision::failed:
        break;
    }
    return errAuthorizationInternal;
}

const char* actionFor(const std::string& right) {
    return right == kAuthorizationRightExecute ? kAdminAction : kRightAction;
}

bool isRightName(const char* text) {
    if (!text || !*text || ::strnlen(text, kMaxRightLength + 1) > kMaxRightLength) return false;
    auto p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (more < 0 || (more == 0 && (c < 0x20 || c == 0x7f))) return false;
        // Overlong forms and surrogates (the VM's modified UTF-8 of U+0000 and of characters
        // beyond U+FFFF) are not UTF-8 and would not cross the bus.
        if ((more == 1 && c < 0xc2) || (c == 0xe0 && (p[1] & 0xe0) == 0x80) ||
            (c == 0xed && (p[1] & 0xe0) == 0xa0) || (c == 0xf0 && (p[1] & 0xf0) == 0x80) ||
            c > 0xf4 || (c == 0xf4 && p[1] >= 0x90))
            return false;
        ++p;
        for (int i = 0; i < more; ++i, ++p)
            if ((*p & 0xc0) != 0x80) return false;
    }
    return true;
}

namespace {

// The details go to polkitd only from root (the authority daemon, asking about a client), which
// may read how the client was started. With them comes the message the agent shows, naming the
// program and the right (polkitd fills in the details); a process asking for itself is shown
// the policy's own message, which needs none.
linuxsys::PolkitDetails detailsFor(const Subject& subject, const std::string& right) {
    if (::geteuid() != 0) return {};
    AskingApplication asking = askingApplication(subject.pid, subject.startTime);
    return {{kRightDetail, right},
            {kApplicationDetail, asking.name},
            {kProgramDetail, asking.program},
            {kMessageDetail, right == kAuthorizationRightExecute ? kAdminMessage : kRightMessage}};
}

} // namespace

Decision checkRight(sd_bus* bus, const Subject& subject, const std::string& right,
                    bool allowInteraction) {
    return linuxsys::polkitCheck(bus, subject, actionFor(right), detailsFor(subject, right),
                                 allowInteraction);
}

PendingCheck checkRightAsync(sd_bus* bus, const Subject& subject, const std::string& right,
                             bool allowInteraction, std::function<void(Decision)> done) {
    return linuxsys::polkitCheckAsync(bus, subject, actionFor(right), detailsFor(subject, right),
                                      allowInteraction, std::move(done));
}

} // namespace authorization
