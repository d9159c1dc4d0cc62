// SPDX-License-Identifier: Apache-2.0
// The CheckAuthorization call on polkitd's authority, waiting or on a daemon's loop.
#include <Linux/Polkit.h>

#include <cstring>
#include <unistd.h>

namespace linuxsys {
namespace {

constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
// Bit 0 of CheckAuthorization's flags; checkCall sends 0u when no interaction is allowed, so no
// other flag is ever set.
constexpr uint32_t kAllowUserInteraction = 1;
// A check that may wait for the user is bounded as polkit bounds an authentication.
constexpr uint64_t kInteractiveTimeoutUsec = 10ull * 60 * 1000 * 1000;

// Builds the (sa{sv}) subject as a "unix-process" with three entries. The casts matter because
// sd_bus_message_append reads its variadic arguments by the D-Bus type letters, so pid must be
// passed as a 32-bit unsigned for "u" and uid as a 32-bit signed for "i".
int appendSubject(sd_bus_message* m, const PolkitSubject& subject) {
    int r = sd_bus_message_open_container(m, 'r', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", "unix-process");
    if (r >= 0)
        r = sd_bus_message_append(m, "a{sv}", 3, "pid", "u", static_cast<uint32_t>(subject.pid),
                                  "start-time", "t", subject.startTime, "uid", "i",
                                  static_cast<int32_t>(subject.uid));
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The array is opened and closed even for a caller that is not root, so that caller sends a
// well-formed empty {ss} array. Once r goes negative, the remaining pairs are skipped.
int appendDetails(sd_bus_message* m, const PolkitDetails& details) {
    int r = sd_bus_message_open_container(m, 'a', "{ss}");
    // polkitd refuses a call with details from anyone but root.
    if (::geteuid() == 0)
        for (const auto& [key, value] : details)
            if (r >= 0) r = sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str());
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
    // The loop stops when the read returns 0 at the end of the array, so a fully read array
    // returns 0. A negative read is passed on as the error.
    while ((r = sd_bus_message_read(reply, "{ss}", &key, &value)) > 0)
        if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0)
            dismissed = true;
    return r;
}

// Returns an empty BusMessage when there is no bus or action, or when any part fails to append.
BusMessage checkCall(sd_bus* bus, const PolkitSubject& subject, const char* action,
                     const PolkitDetails& details, bool allowInteraction,
                     const std::string& cancellationId = {}) {
    BusMessage call;
    sd_bus_message* raw = nullptr;
    if (!bus || !action ||
        sd_bus_message_new_method_call(bus, &raw, kAuthority, kAuthorityPath, kAuthorityInterface,
                                       "CheckAuthorization") < 0)
        return call;
    // The message is owned from here on, so the reset on a failed append below frees it.
    call.reset(raw);
    int r = appendSubject(raw, subject);
    if (r >= 0) r = sd_bus_message_append(raw, "s", action);
    if (r >= 0) r = appendDetails(raw, details);
    // The cancellation id defaults to empty, which polkitCheck always sends; only polkitCheckAsync
    // passes one.
    if (r >= 0)
        r = sd_bus_message_append(raw, "us", allowInteraction ? kAllowUserInteraction : 0u,
                                  cancellationId.c_str());
    if (r < 0) {
        call.reset();
        return call;
    }
    // The caller may wait for the user: polkitd answers once the agent is done.
    if (allowInteraction) sd_bus_message_set_allow_interactive_authorization(raw, 1);
    return call;
}

// The order settles mixed answers. For example, authorized=0, challenge=1 and a
// "polkit.dismissed"="true" detail gives dismissed, not challenge.
PolkitResult resultOf(sd_bus_message* reply) {
    if (sd_bus_message_is_method_error(reply, nullptr)) return PolkitResult::failed;
    int authorized = 0, challenge = 0;
    bool dismissed = false;
    if (readResult(reply, authorized, challenge, dismissed) < 0) return PolkitResult::failed;
    if (authorized) return PolkitResult::granted;
    if (dismissed) return PolkitResult::dismissed;
    return challenge ? PolkitResult::challenge : PolkitResult::denied;
}

// 10 × 60 × 1000 × 1000 µs is 600,000,000 µs, or ten minutes. A timeout of 0 lets sd-bus use its
// default.
uint64_t timeoutFor(bool allowInteraction) {
    return allowInteraction ? kInteractiveTimeoutUsec : 0;
}

// answered is set before done runs, so destroying the Waiting afterwards sends no cancellation.
// The error text takes the form "name: message". Returning 1 marks the reply as handled.
int onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* waiting = static_cast<PolkitPendingCheck::Waiting*>(data);
    waiting->answered = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        waiting->error = error->name ? error->name : "an error without a name";
        if (error->message) waiting->error += std::string(": ") + error->message;
    }
    waiting->done(resultOf(reply));
    return 1;
}

} // namespace

PolkitResult polkitCheck(sd_bus* bus, const PolkitSubject& subject, const char* action,
                         const PolkitDetails& details, bool allowInteraction) {
    BusMessage call = checkCall(bus, subject, action, details, allowInteraction);
    if (!call) return PolkitResult::failed;
    BusError error;
    sd_bus_message* replyRaw = nullptr;
    if (sd_bus_call(bus, call.get(), timeoutFor(allowInteraction), error.get(), &replyRaw) < 0)
        return PolkitResult::failed;
    // An error reply already makes sd_bus_call fail above. reply only owns the message so that it
    // is freed after resultOf reads it.
    BusMessage reply(replyRaw);
    return resultOf(replyRaw);
}

PolkitPendingCheck::Waiting::~Waiting() {
    // bus is set only for an interactive check that had a bus, so only such a check is ever
    // cancelled.
    if (!bus) return;
    if (!answered)
        // No answer wanted; polkitd ends the authentication that waits for the user.
        (void)sd_bus_call_method_async(bus, nullptr, kAuthority, kAuthorityPath,
                                       kAuthorityInterface, "CancelCheckAuthorization", nullptr,
                                       nullptr, "s", cancellationId.c_str());
    sd_bus_unref(bus);
}

PolkitPendingCheck polkitCheckAsync(sd_bus* bus, const PolkitSubject& subject, const char* action,
                                    const PolkitDetails& details, bool allowInteraction,
                                    std::function<void(PolkitResult)> done) {
    PolkitPendingCheck pending;
    // Kept on the heap because its address is the reply callback's userdata, and it must stay
    // valid when pending is moved out.
    pending.waiting = std::make_unique<PolkitPendingCheck::Waiting>();
    pending.waiting->done = std::move(done);
    if (allowInteraction && bus) {
        // Unique to this bus connection: polkitd keys cancellations by caller and id.
        static uint64_t checks = 0;
        pending.waiting->cancellationId = "quintaver-check-" + std::to_string(++checks);
        pending.waiting->bus = sd_bus_ref(bus);
    }
    BusMessage call =
        checkCall(bus, subject, action, details, allowInteraction, pending.waiting->cancellationId);
    sd_bus_slot* slot = nullptr;
    if (!call || sd_bus_call_async(bus, &slot, call.get(), onReply, pending.waiting.get(),
                                   timeoutFor(allowInteraction)) < 0) {
        // Marked answered so that destroying pending on return only drops the bus reference. done
        // is never called, and the caller gets an empty check.
        pending.waiting->answered = true; // never sent: nothing to cancel
        return PolkitPendingCheck{};
    }
    pending.slot.reset(slot);
    return pending;
}

} // namespace linuxsys
