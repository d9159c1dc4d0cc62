// Rights checked as polkit actions through CheckAuthorization on the system bus.
#include "AuthorizationPolkit.h"

#include <Linux/UnixSocket.h>

#include <Security/Authorization.h>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace authorization {
namespace {

constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr uint32_t kAllowUserInteraction = 1;
// A check that may wait for the user is bounded as polkit bounds an authentication.
constexpr uint64_t kInteractiveTimeoutUsec = 10ull * 60 * 1000 * 1000;

int appendSubject(sd_bus_message* m, const Subject& subject) {
    int r = sd_bus_message_open_container(m, 'r', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", "unix-process");
    if (r >= 0)
        r = sd_bus_message_append(m, "a{sv}", 3, "pid", "u", static_cast<uint32_t>(subject.pid),
                                  "start-time", "t", subject.startTime, "uid", "i",
                                  static_cast<int32_t>(subject.uid));
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Reads the (bba{ss}) result: authorized, challenge, and whether the details say dismissed.
int readResult(sd_bus_message* reply, int& authorized, int& challenge, bool& dismissed) {
    int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
    if (r < 0) return r;
    r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
    if (r < 0) return r;
    r = sd_bus_message_enter_container(reply, 'a', "{ss}");
    if (r < 0) return r;
    const char* key = nullptr;
    const char* value = nullptr;
    while ((r = sd_bus_message_read(reply, "{ss}", &key, &value)) > 0)
        if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0)
            dismissed = true;
    return r;
}

} // namespace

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

// The CheckAuthorization call for subject and right; empty on failure.
linuxsys::BusMessage checkCall(sd_bus* bus, const Subject& subject, const std::string& right,
                               bool allowInteraction) {
    linuxsys::BusMessage call;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kAuthority, kAuthorityPath,
                                           kAuthorityInterface, "CheckAuthorization");
    if (r < 0) return call;
    call.reset(raw);
    r = appendSubject(raw, subject);
    if (r >= 0) r = sd_bus_message_append(raw, "s", actionFor(right));
    // polkitd takes details only from root (the authority daemon); an unprivileged caller's
    // other rights are told apart by nothing but the defaults of their action.
    bool withDetails = ::geteuid() == 0;
    if (r >= 0)
        r = withDetails ? sd_bus_message_append(raw, "a{ss}", 1, kRightDetail, right.c_str())
                        : sd_bus_message_append(raw, "a{ss}", 0);
    if (r >= 0)
        r = sd_bus_message_append(raw, "us", allowInteraction ? kAllowUserInteraction : 0u, "");
    if (r < 0) {
        call.reset();
        return call;
    }
    // The caller may wait for the user: polkitd answers once the agent is done.
    if (allowInteraction) sd_bus_message_set_allow_interactive_authorization(raw, 1);
    return call;
}

Decision decisionOf(sd_bus_message* reply) {
    if (sd_bus_message_is_method_error(reply, nullptr)) return Decision::failed;
    int authorized = 0, challenge = 0;
    bool dismissed = false;
    if (readResult(reply, authorized, challenge, dismissed) < 0) return Decision::failed;
    if (authorized) return Decision::granted;
    if (dismissed) return Decision::dismissed;
    return challenge ? Decision::challenge : Decision::denied;
}

uint64_t timeoutFor(bool allowInteraction) {
    return allowInteraction ? kInteractiveTimeoutUsec : 0;
}

int onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* done = static_cast<std::function<void(Decision)>*>(data);
    (*done)(decisionOf(reply));
    return 1;
}

} // namespace

Decision checkRight(sd_bus* bus, const Subject& subject, const std::string& right,
                    bool allowInteraction) {
    linuxsys::BusMessage call = checkCall(bus, subject, right, allowInteraction);
    if (!call) return Decision::failed;
    linuxsys::BusError error;
    sd_bus_message* replyRaw = nullptr;
    if (sd_bus_call(bus, call.get(), timeoutFor(allowInteraction), error.get(), &replyRaw) < 0)
        return Decision::failed;
    linuxsys::BusMessage reply(replyRaw);
    return decisionOf(replyRaw);
}

PendingCheck checkRightAsync(sd_bus* bus, const Subject& subject, const std::string& right,
                             bool allowInteraction, std::function<void(Decision)> done) {
    PendingCheck pending;
    pending.done = std::make_unique<std::function<void(Decision)>>(std::move(done));
    linuxsys::BusMessage call = checkCall(bus, subject, right, allowInteraction);
    sd_bus_slot* slot = nullptr;
    if (!call || sd_bus_call_async(bus, &slot, call.get(), onReply, pending.done.get(),
                                   timeoutFor(allowInteraction)) < 0)
        return PendingCheck{};
    pending.slot.reset(slot);
    return pending;
}

} // namespace authorization
