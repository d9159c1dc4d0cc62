// SPDX-License-Identifier: Apache-2.0
// A registration for system power notifications on logind: the sleep inhibitor held in delay
// mode, PrepareForSleep turned into will-sleep and has-powered-on, and the can-sleep queries
// (bounded per asking user, given to the application one user's at a time in turn) and
// will-not-sleep signals of sleep requests (PowerBus.h).
#include "PowerRegistration.h"

#include <IOKit/pwr_mgt/IOPMApplicationName.h>

#include "PowerBus.h"

#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <IOKit/pwr_mgt/IOPMSleepRequest.h>
#include <algorithm>
#include <cstdio>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>

namespace iokit {

namespace {

std::atomic<unsigned> namesMade{0};

uint32_t randomStart() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<uint32_t>(getpid()) << 16;
    return value;
}

} // namespace

PowerRegistration::PowerRegistration(IOServiceInterestCallback callback, void* refcon)
    : callback_(callback), refcon_(refcon), nextArgument_(randomStart()) {}

PowerRegistration::~PowerRegistration() {
    close();
}

int PowerRegistration::open(RegistrationFailure* failure) {
    std::lock_guard guard(mutex_);
    *failure = RegistrationFailure::noSystemBus;
    int r = linuxsys::openSystemBus(bus_);
    if (r < 0) return r;
    *failure = RegistrationFailure::other;
    // The signal matches are floating (owned by the connection) so that they go with it.
    r = sd_bus_match_signal(bus_.get(), nullptr, bus::kLogindService, bus::kLogindPath,
                            bus::kLogindManager, "PrepareForSleep", onPrepareForSleep, this);
    if (r < 0) return r;
    r = sd_bus_match_signal(bus_.get(), nullptr, nullptr, bus::kPowerPath, bus::kPowerInterface,
                            "SystemWillNotSleep", onWillNotSleep, this);
    if (r < 0) return r;
    // Without logind there is nothing to register with: the inhibitor tells.
    r = takeInhibitor();
    if (r < 0) {
        *failure = r == -EACCES || r == -EPERM ? RegistrationFailure::refused
                                               : RegistrationFailure::noLogind;
        return r;
    }
    static const sd_bus_vtable powerVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CanSystemSleep", "u", "b", onCanSystemSleep, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* object = nullptr;
    r = sd_bus_add_object_vtable(bus_.get(), &object, bus::kPowerPath, bus::kPowerInterface,
                                 powerVtable, this);
    if (r < 0) return r;
    objectSlot_.reset(object);
    // The name's last part is random: a name another user could guess, that user could own
    // first and keep this process from being asked.
    uint64_t nonce = 0;
    if (getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) nonce = namesMade.fetch_add(1);
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(nonce));
    std::string name =
        std::string(bus::kClientPrefix) + "c" + std::to_string(getpid()) + "_" + suffix;
    r = sd_bus_request_name(bus_.get(), name.c_str(), 0);
    // A bus whose policy keeps the name from us still delivers logind's notifications; sleep
    // requests just cannot ask this process.
    (void)r;
    return 0;
}

int PowerRegistration::descriptor() const {
    return bus_ ? sd_bus_get_fd(bus_.get()) : -1;
}

int PowerRegistration::takeInhibitor() {
    if (inhibitor_) return 0;
    linuxsys::BusError error;
    sd_bus_message* reply = nullptr;
    std::string who = iokit::applicationName();
    std::string why = iokit::inhibitorReason(who);
    int r = sd_bus_call_method(bus_.get(), bus::kLogindService, bus::kLogindPath,
                               bus::kLogindManager, "Inhibit", error.get(), &reply, "ssss", "sleep",
                               who.c_str(), why.c_str(), "delay");
    if (r < 0) return r;
    linuxsys::BusMessage owned(reply);
    int fd = -1;
    r = sd_bus_message_read(reply, "h", &fd);
    if (r < 0) return r;
    // The message owns its descriptor; the lock is ours for as long as we keep a copy.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return -errno;
    inhibitor_.reset(copy);
    return 0;
}

uint32_t PowerRegistration::newArgument() {
    uint32_t argument;
    do {
        argument = nextArgument_++;
    } while (argument == 0 || awaiting_.count(argument));
    return argument;
}

int PowerRegistration::onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PowerRegistration*>(userdata);
    int start = 0;
    if (sd_bus_message_read(m, "b", &start) < 0) return 0;
    if (start) {
        uint32_t argument = self->newArgument();
        self->awaiting_[argument] = {kIOMessageSystemWillSleep, {}, false};
        self->queue_.push_back({kIOMessageSystemWillSleep, argument});
    } else {
        // The sleep is over: a will-sleep nobody answered waits for nothing now. The lock is
        // taken again before the application hears of the wake-up (in service()).
        std::erase_if(self->awaiting_, [](const auto& entry) {
            return entry.second.messageType == kIOMessageSystemWillSleep;
        });
        self->wokeUp_ = true;
        self->queue_.push_back({kIOMessageSystemWillPowerOn, self->newArgument()});
        self->queue_.push_back({kIOMessageSystemHasPoweredOn, self->newArgument()});
    }
    return 0;
}

int PowerRegistration::onWillNotSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PowerRegistration*>(userdata);
    uint32_t request = 0;
    if (sd_bus_message_read(m, "u", &request) < 0) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender) return 0;
    for (auto& [user, asker] : self->askers_) {
        auto& asked = asker.asked;
        auto query = std::find_if(asked.begin(), asked.end(), [&](const auto& q) {
            return q.first == request && q.second == sender;
        });
        if (query == asked.end()) continue;
        asked.erase(query);
        self->addForAsker(user, asker, {kIOMessageSystemWillNotSleep, request});
        return 0;
    }
    return 0;
}

std::optional<uid_t> PowerRegistration::askerOf(const char* sender) {
    if (!sender) return std::nullopt;
    // A connection's user never changes: a sender that asked before is known.
    for (const auto& [user, asker] : askers_)
        for (const auto& query : asker.asked)
            if (query.second == sender) return user;
    return linuxsys::connectionUser(bus_.get(), sender);
}

int PowerRegistration::onCanSystemSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PowerRegistration*>(userdata);
    uint32_t request = 0;
    int r = sd_bus_message_read(m, "u", &request);
    if (r < 0) return r;
    // Any user's processes may ask, so what the application is not asked it has not agreed
    // to: such a query is refused, and only its asker hears it. That is one whose sender is
    // gone before its user is known, one numbered 0 or like a will-sleep waiting for its answer
    // (it cannot be told apart), and one past its user's bound of open queries.
    const char* sender = sd_bus_message_get_sender(m);
    std::optional<uid_t> user = self->askerOf(sender);
    auto waiting = self->awaiting_.find(request);
    if (!user || request == 0 ||
        (waiting != self->awaiting_.end() &&
         waiting->second.messageType != kIOMessageCanSystemSleep))
        return sd_bus_reply_method_return(m, "b", 0);
    auto now = std::chrono::steady_clock::now();
    self->expireQueries(now);
    waiting = self->awaiting_.find(request);
    Asker& asker = self->askers_[*user];
    if (asker.open >= kMaxOpenQueries) return sd_bus_reply_method_return(m, "b", 0);
    ++asker.open;
    asker.asked.emplace_back(request, sender);
    if (asker.asked.size() > kMaxOpenQueries) asker.asked.pop_front();
    // A request asked by several askers while it is open is one notification, one answer.
    // It waits in the line of each user that asked it (once a user), and the first of their
    // turns gives it to the application: a user who learnt another's request number and asked
    // it first still cannot make that other user's query wait behind its own.
    if (waiting == self->awaiting_.end())
        waiting =
            self->awaiting_.emplace(request, Awaiting{kIOMessageCanSystemSleep, {}, false}).first;
    bool inLine = std::any_of(asker.pending.begin(), asker.pending.end(), [&](const auto& n) {
        return n.messageType == kIOMessageCanSystemSleep && n.argument == request;
    });
    if (!waiting->second.delivered && !inLine)
        self->addForAsker(*user, asker, {kIOMessageCanSystemSleep, request});
    waiting->second.queries.push_back({linuxsys::BusMessage(sd_bus_message_ref(m)), *user, now});
    return 1; // replied to once the application answers
}

void PowerRegistration::addForAsker(uid_t user, Asker& asker, Notification notification) {
    if (asker.pending.empty()) turns_.push_back(user);
    asker.pending.push_back(notification);
}

std::optional<PowerRegistration::Notification> PowerRegistration::nextNotification() {
    if (!queue_.empty()) {
        Notification next = queue_.front();
        queue_.pop_front();
        return next;
    }
    while (!turns_.empty()) {
        uid_t user = turns_.front();
        turns_.pop_front();
        auto asker = askers_.find(user);
        assert(asker != askers_.end());
        auto& pending = asker->second.pending;
        std::optional<Notification> found;
        while (!found && !pending.empty()) {
            Notification next = pending.front();
            pending.pop_front();
            if (next.messageType != kIOMessageCanSystemSleep) {
                found = next;
                continue;
            }
            // A query answered, expired or already given to the application through another
            // user's turn is passed over.
            auto waiting = awaiting_.find(next.argument);
            if (waiting == awaiting_.end() ||
                waiting->second.messageType != kIOMessageCanSystemSleep ||
                waiting->second.delivered)
                continue;
            waiting->second.delivered = true;
            found = next;
        }
        if (!pending.empty()) turns_.push_back(user);
        if (found) return found;
    }
    return std::nullopt;
}

void PowerRegistration::expireQueries(std::chrono::steady_clock::time_point now) {
    for (auto it = awaiting_.begin(); it != awaiting_.end();) {
        auto& queries = it->second.queries;
        std::erase_if(queries, [&](Query& query) {
            if (now - query.asked < kLongestCanSleepWait) return false;
            --askers_[query.asker].open;
            sd_bus_reply_method_return(query.call.get(), "b", 1);
            return true;
        });
        bool stale = it->second.messageType == kIOMessageCanSystemSleep && queries.empty();
        it = stale ? awaiting_.erase(it) : std::next(it);
    }
}

bool PowerRegistration::processBus() {
    if (!bus_) return false;
    for (;;) {
        int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0) return false;
        if (r > 0) continue;
        if (!wokeUp_) return true;
        wokeUp_ = false;
        // A failed call leaves the registration without its lock until the next wake-up:
        // sleep then simply does not wait for this process.
        takeInhibitor();
    }
}

bool PowerRegistration::service() {
    for (;;) {
        Notification next;
        {
            std::lock_guard guard(mutex_);
            if (closed_) return false;
            // What came meanwhile takes its place in the lines before the next is chosen.
            if (!processBus()) return false;
            std::optional<Notification> chosen = nextNotification();
            if (!chosen) {
                sd_bus_flush(bus_.get());
                return true;
            }
            next = *chosen;
        }
        // Without the lock: the callback answers through answer().
        if (callback_)
            callback_(refcon_, IO_OBJECT_NULL, next.messageType,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(next.argument)));
    }
}

IOReturn PowerRegistration::answer(uint32_t argument, bool allow) {
    std::lock_guard guard(mutex_);
    auto it = awaiting_.find(argument);
    if (closed_ || it == awaiting_.end()) return kIOReturnBadArgument;
    Awaiting waiting = std::move(it->second);
    awaiting_.erase(it);
    if (waiting.messageType == kIOMessageSystemWillSleep) {
        // Allowed or not, the sleep has begun: letting go of the lock lets it go on now.
        inhibitor_.reset();
        return kIOReturnSuccess;
    }
    assert(waiting.messageType == kIOMessageCanSystemSleep && !waiting.queries.empty());
    for (Query& query : waiting.queries) {
        auto asker = askers_.find(query.asker);
        assert(asker != askers_.end() && asker->second.open > 0);
        --asker->second.open;
        sd_bus_reply_method_return(query.call.get(), "b", allow ? 1 : 0);
    }
    sd_bus_flush(bus_.get());
    return kIOReturnSuccess;
}

void PowerRegistration::close() {
    std::lock_guard guard(mutex_);
    if (closed_) return;
    closed_ = true;
    // Queries still open are answered with no objection rather than left to time out.
    for (auto& [argument, waiting] : awaiting_)
        for (Query& query : waiting.queries)
            sd_bus_reply_method_return(query.call.get(), "b", 1);
    awaiting_.clear();
    askers_.clear();
    turns_.clear();
    queue_.clear();
    inhibitor_.reset();
    objectSlot_.reset();
    bus_.reset(); // flushes and closes, dropping the name and the matches
}

} // namespace iokit
