// SPDX-License-Identifier: Apache-2.0
// What the power tests share: the mock logind driven through its own interfaces, a
// registration that records its notifications and answers as told, the run loop run until a
// condition holds, iopmsleep in a child, and the fixture that skips without a private bus.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <Linux/Bus.h>
#include <TestSupport/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace powertest {

using namespace std::chrono_literals;

// The mock logind, driven and read through its own interfaces.
class MockLogind {
  public:
    MockLogind() { status_ = linuxsys::openSystemBus(bus_); }
    int status() const { return status_; }
    bool connected() const { return static_cast<bool>(bus_); }

    void prepareForSleep(bool start) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(bus_.get(), &m, "org.freedesktop.login1",
                                                 "/org/freedesktop/login1",
                                                 "org.freedesktop.DBus.Mock", "EmitSignal"),
                  0);
        linuxsys::BusMessage call(m);
        ASSERT_GE(sd_bus_message_append(m, "sss", "org.freedesktop.login1.Manager",
                                        "PrepareForSleep", "b"),
                  0);
        ASSERT_GE(sd_bus_message_open_container(m, 'a', "v"), 0);
        ASSERT_GE(sd_bus_message_append(m, "v", "b", start ? 1 : 0), 0);
        ASSERT_GE(sd_bus_message_close_container(m), 0);
        linuxsys::BusError error;
        ASSERT_GE(sd_bus_call(bus_.get(), m, 0, error.get(), nullptr), 0) << error.message();
    }

    // The sleep inhibitors in delay mode that the mock holds now.
    int sleepInhibitors() {
        linuxsys::BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", error.get(),
                               &reply, "") < 0)
            return -1;
        linuxsys::BusMessage owned(reply);
        int count = 0;
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            if (std::string(what) == "sleep" && std::string(mode) == "delay") ++count;
        return count;
    }

    int suspendCalls() {
        linuxsys::BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock", "GetMethodCalls", error.get(), &reply,
                               "s", "Suspend") < 0)
            return -1;
        linuxsys::BusMessage owned(reply);
        int count = 0;
        sd_bus_message_enter_container(reply, 'a', "(tav)");
        while (sd_bus_message_skip(reply, "(tav)") > 0)
            ++count;
        return count;
    }

    void clearCalls() {
        linuxsys::BusError error;
        sd_bus_call_method(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock", "ClearCalls", error.get(), nullptr, "");
    }

  private:
    linuxsys::BusConnection bus_;
    int status_ = 0;
};

struct Received {
    uint32_t type;
    uint32_t argument;
};

// A registration whose callback records each notification and answers as told, taking its
// time over each can-sleep query when told to (an application that looks before it answers).
struct Registration {
    enum class Answer { allow, refuse, none };
    Answer answer = Answer::allow;
    std::chrono::milliseconds thinking{0};
    io_connect_t connection = 0;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    std::vector<Received> received;

    static void callback(void* refcon, io_service_t, uint32_t type, void* argument) {
        auto* self = static_cast<Registration*>(refcon);
        auto arg = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
        self->received.push_back({type, arg});
        if (type == kIOMessageCanSystemSleep) std::this_thread::sleep_for(self->thinking);
        if (self->answer == Answer::allow) IOAllowPowerChange(self->connection, arg);
        if (self->answer == Answer::refuse) IOCancelPowerChange(self->connection, arg);
    }

    bool open() {
        connection = IORegisterForSystemPower(this, &port, callback, &notifier);
        if (!connection) return false;
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        return true;
    }
    ~Registration() {
        if (!connection) return;
        IODeregisterForSystemPower(&notifier);
        IOServiceClose(connection);
        IONotificationPortDestroy(port);
    }
    bool has(uint32_t type) const {
        for (const auto& r : received)
            if (r.type == type) return true;
        return false;
    }
};

// Runs this thread's run loop until the condition holds; false after the timeout.
inline bool runUntil(const std::function<bool()>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    }
    return true;
}

class PowerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* missing = std::getenv("QUINTAVER_MOCK_LOGIND_MISSING"))
            GTEST_SKIP() << "no mock logind: missing " << missing;
        // Never the machine's own bus: only the private one the wrapper started.
        if (!std::getenv("QUINTAVER_MOCK_LOGIND"))
            GTEST_SKIP() << "no private system bus (run through tests/support/with-mock-logind)";
        ASSERT_TRUE(logind.connected()) << strerror(-logind.status());
        logind.clearCalls();
        ASSERT_TRUE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 5s))
            << "an inhibitor of an earlier test is still held";
    }
    MockLogind logind;
};

// iopmsleep in a child while this process's run loop answers for its registrations (serve),
// or while it sleeps; eachTurn, when given, runs after every turn of the loop.
struct SleepRequest {
    int status = -1;
    std::string output;
};

SleepRequest requestSleep(testsupport::TempDir& dir, const char* timeoutMs, bool serve,
                          const std::function<void()>& eachTurn = {});

// The name this process's only registration owns on the bus (empty when there is none).
std::string registeredName(sd_bus* bus);

} // namespace powertest
