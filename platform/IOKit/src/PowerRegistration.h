// One registration for system power notifications: its bus connection to logind, the sleep
// inhibitor it holds, the notifications waiting to be delivered and those waiting for an
// answer. Port names (the connection, the notifier) and the notification port share it.
#pragma once
#include <IOKit/IOKitLib.h>
#include <Linux/Bus.h>
#include <Linux/UniqueFd.h>
#include <mach/port_names.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace iokit {

class PowerRegistration {
  public:
    PowerRegistration(IOServiceInterestCallback callback, void* refcon);
    ~PowerRegistration();
    PowerRegistration(const PowerRegistration&) = delete;
    PowerRegistration& operator=(const PowerRegistration&) = delete;

    // Connects, takes the inhibitor and serves the query interface: 0 or a negative errno
    // (no bus, no logind).
    int open();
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
    struct Awaiting {
        uint32_t messageType;
        linuxsys::BusMessage query; // a can-sleep query's call, replied to with the answer
    };
    struct Notification {
        uint32_t messageType;
        uint32_t argument;
    };

    static int onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*);
    static int onWillNotSleep(sd_bus_message* m, void* self, sd_bus_error*);
    static int onCanSystemSleep(sd_bus_message* m, void* self, sd_bus_error*);

    int takeInhibitor();    // holds mutex_
    uint32_t newArgument(); // holds mutex_
    bool processBus();      // holds mutex_; false when the connection broke

    IOServiceInterestCallback callback_;
    void* refcon_;
    std::mutex mutex_;
    linuxsys::BusConnection bus_;
    linuxsys::BusSlot objectSlot_; // the signal matches are the connection's own
    linuxsys::UniqueFd inhibitor_;
    bool wokeUp_ = false;
    bool closed_ = false;
    uint32_t nextArgument_;
    std::deque<Notification> queue_;
    std::map<uint32_t, Awaiting> awaiting_;
    // The can-sleep queries this registration was asked, by request and asker (its unique bus
    // name): a will-not-sleep is heard only from the asker of such a query, so no other process
    // on the bus can send one. The newest kMaxOpenQueries are kept.
    std::deque<std::pair<uint32_t, std::string>> queried_;
    size_t openQueries_ = 0; // can-sleep queries in awaiting_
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
