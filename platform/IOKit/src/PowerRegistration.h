// SPDX-License-Identifier: Apache-2.0
// One registration for system power notifications: its bus connection to logind, the sleep
// inhibitor it holds, the notifications waiting to be delivered (logind's first, then each
// asking user's in turn) and those waiting for an answer. Port names (the connection, the
// notifier) and the notification port share it.
#pragma once
#include <IOKit/IOKitLib.h>
#include <IOKit/pwr_mgt/IOPMRegistrationFailure.h>
#include <Linux/Bus.h>
#include <Linux/UniqueFd.h>
#include <mach/port_names.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace iokit {

class PowerRegistration {
  public:
    PowerRegistration(IOServiceInterestCallback callback, void* refcon);
    ~PowerRegistration();
    PowerRegistration(const PowerRegistration&) = delete;
    PowerRegistration& operator=(const PowerRegistration&) = delete;

    // Connects, takes the inhibitor and serves the query interface: 0 or a negative errno,
    // with which step failed in *failure.
    int open(RegistrationFailure* failure);
    // The bus connection's descriptor, for the notification port.
    int descriptor() const;
    // Reads what the bus has, then delivers the notifications it made, one at a time, until
    // nothing is left: false once the connection is gone for good.
    bool service();
    // The answer to a notification: kIOReturnSuccess, or kIOReturnBadArgument for an argument
    // that waits for no answer.
    IOReturn answer(uint32_t argument, bool allow);
    // Gives up the inhibitor, the names and the connection; no notification follows.
    void close();

  private:
    // A can-sleep query's call, replied to with the answer, and the user who asked it.
    struct Query {
        linuxsys::BusMessage call;
        uid_t asker;
        std::chrono::steady_clock::time_point asked;
    };
    struct Awaiting {
        uint32_t messageType;
        // A can-sleep query's calls: every asker that quoted this request while it was open
        // hears the application's one answer.
        std::vector<Query> queries;
        // A can-sleep query: the application has been told of it (through whichever asking
        // user's turn came first), so no other turn tells it again.
        bool delivered = false;
    };
    struct Notification {
        uint32_t messageType;
        uint32_t argument;
    };
    // One asking user's can-sleep queries (a user by the uid the bus reports for the sender,
    // whatever connections it uses): how many are open, the newest kMaxOpenQueries asked, by
    // request and asker's unique bus name, from which alone a will-not-sleep is heard, and the
    // notifications its queries and signals made that the application has not been given yet.
    // One user's queries never push out another's, nor wait ahead of them: the application is
    // given one notification of each waiting user in turn.
    struct Asker {
        size_t open = 0;
        std::deque<std::pair<uint32_t, std::string>> asked;
        std::deque<Notification> pending;
    };

    static int onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*);
    static int onWillNotSleep(sd_bus_message* m, void* self, sd_bus_error*);
    static int onCanSystemSleep(sd_bus_message* m, void* self, sd_bus_error*);
    // Answers with no objection the can-sleep queries older than any sleep request waits, as
    // their askers are gone (a process that does not answer in time does not object), so an
    // application that never answers cannot use up a user's bound for good.
    void expireQueries(std::chrono::steady_clock::time_point now);
    // Puts a notification of this user's in its line, giving the user a turn when it had none.
    void addForAsker(uid_t user, Asker& asker, Notification notification); // holds mutex_
    // The notification to deliver next: logind's first, else the next waiting user's oldest
    // that still waits for the application; nothing when none is left.
    std::optional<Notification> nextNotification(); // holds mutex_

    int takeInhibitor();    // holds mutex_
    uint32_t newArgument(); // holds mutex_
    bool processBus();      // holds mutex_; false when the connection broke
    // The user of a query's sender as the bus reports it; nothing when the sender is gone.
    std::optional<uid_t> askerOf(const char* sender); // holds mutex_

    IOServiceInterestCallback callback_;
    void* refcon_;
    std::mutex mutex_;
    linuxsys::BusConnection bus_;
    linuxsys::BusSlot objectSlot_; // the signal matches are the connection's own
    linuxsys::UniqueFd inhibitor_;
    bool wokeUp_ = false;
    bool closed_ = false;
    uint32_t nextArgument_;
    // logind's notifications (will-sleep, will-power-on, has-powered-on), ahead of any asker's.
    std::deque<Notification> queue_;
    std::map<uint32_t, Awaiting> awaiting_;
    std::map<uid_t, Asker> askers_;
    // The users with notifications pending, in the order their turns come.
    std::deque<uid_t> turns_;
    // Open can-sleep queries an asking user may have; a query past it is refused for that user
    // alone, so no user can fill what another's queries need.
    static constexpr size_t kMaxOpenQueries = 64;
};

// What the connection and notifier names stand for.
class PowerConnection final : public mach::PortObject {
  public:
    explicit PowerConnection(std::shared_ptr<PowerRegistration> registration)
        : registration(std::move(registration)) {}
    const std::shared_ptr<PowerRegistration> registration; // null: IOPMFindPowerManagement's
};

class PowerNotifier final : public mach::PortObject {
  public:
    explicit PowerNotifier(std::shared_ptr<PowerRegistration> registration)
        : registration(std::move(registration)) {}
    const std::shared_ptr<PowerRegistration> registration;
};

} // namespace iokit
