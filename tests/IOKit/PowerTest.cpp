// System power on logind: registrations against python3-dbusmock's logind on a private system
// bus (tests/support/with-mock-logind), the inhibitor's life, the answers, and sleep requests
// with vetoes through the iopmsleep tool.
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
#include <unistd.h>
#include <vector>

namespace {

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

// A registration whose callback records each notification and answers as told.
struct Registration {
    enum class Answer { allow, refuse, none };
    Answer answer = Answer::allow;
    io_connect_t connection = 0;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    std::vector<Received> received;

    static void callback(void* refcon, io_service_t, uint32_t type, void* argument) {
        auto* self = static_cast<Registration*>(refcon);
        auto arg = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
        self->received.push_back({type, arg});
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
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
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

TEST_F(PowerTest, WillSleepReleasesTheLockOnItsAnswerAndWakeTakesItAgain) {
    for (auto answer : {Registration::Answer::allow, Registration::Answer::refuse}) {
        Registration r;
        r.answer = Registration::Answer::none;
        ASSERT_TRUE(r.open());
        EXPECT_EQ(logind.sleepInhibitors(), 1);

        logind.prepareForSleep(true);
        ASSERT_TRUE(runUntil([&] { return r.has(kIOMessageSystemWillSleep); }));
        uint32_t argument = r.received.back().argument;
        // Unanswered, the lock stays; an answer quoting another argument changes nothing.
        EXPECT_EQ(IOAllowPowerChange(r.connection, argument + 1), kIOReturnBadArgument);
        EXPECT_FALSE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 300ms));

        // A cancel counts as the answer: a sleep that has begun cannot be refused.
        EXPECT_EQ(answer == Registration::Answer::allow
                      ? IOAllowPowerChange(r.connection, argument)
                      : IOCancelPowerChange(r.connection, argument),
                  kIOReturnSuccess);
        EXPECT_TRUE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 5s));
        EXPECT_EQ(IOAllowPowerChange(r.connection, argument), kIOReturnBadArgument)
            << "a second answer";

        logind.prepareForSleep(false);
        ASSERT_TRUE(runUntil([&] { return r.has(kIOMessageSystemHasPoweredOn); }));
        EXPECT_EQ(logind.sleepInhibitors(), 1) << "the lock is taken again on wake-up";
    }
}

TEST_F(PowerTest, DeregisteringGivesTheLockBack) {
    {
        Registration r;
        ASSERT_TRUE(r.open());
        EXPECT_EQ(logind.sleepInhibitors(), 1);
    }
    EXPECT_TRUE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 5s));
}

TEST_F(PowerTest, NoBusFailsTheRegistrationWithZero) {
    std::string address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quintaver-bus", 1);
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    io_connect_t connection =
        IORegisterForSystemPower(nullptr, &port, Registration::callback, &notifier);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_EQ(connection, 0u);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(IOAllowPowerChange(0, 1), kIOReturnBadArgument);
}

TEST_F(PowerTest, ABusWithoutLogindFailsTheRegistrationWithZero) {
    testsupport::TempDir dir;
    std::string addressFile = (dir.path() / "address").string();
    testsupport::ChildOptions options;
    options.standardOutput = addressFile;
    testsupport::ChildProcess bus(
        "/usr/bin/dbus-daemon",
        {"dbus-daemon", "--config-file=" POWER_TEST_BUS_CONF, "--nofork", "--print-address=1"},
        options);
    ASSERT_TRUE(bus.started());
    std::string address;
    ASSERT_TRUE(runUntil(
        [&] {
            address = testsupport::readFile(addressFile);
            return address.find('\n') != std::string::npos;
        },
        5s));
    address.resize(address.find('\n'));

    std::string ours = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    io_connect_t connection =
        IORegisterForSystemPower(nullptr, &port, Registration::callback, &notifier);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ours.c_str(), 1);
    EXPECT_EQ(connection, 0u);
    EXPECT_EQ(notifier, 0u);
}

// iopmsleep in a child while this process's run loop answers for its registrations.
struct SleepRequest {
    int status = -1;
    std::string output;
};

SleepRequest requestSleep(testsupport::TempDir& dir, const char* timeoutMs, bool serve) {
    std::string out = (dir.path() / "iopmsleep.out").string();
    testsupport::ChildOptions options;
    options.standardOutput = out;
    testsupport::ChildProcess child(IOPMSLEEP_PATH, {"iopmsleep", "--timeout", timeoutMs}, options);
    SleepRequest result;
    std::optional<int> status;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (!(status = child.wait(0ms)) && std::chrono::steady_clock::now() < end) {
        if (serve)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
        else
            usleep(20000);
    }
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    result.output = testsupport::readFile(out);
    return result;
}

TEST_F(PowerTest, SleepRequestOneRefusalKeepsEveryoneAwake) {
    testsupport::TempDir dir;
    Registration allowing, refusing;
    refusing.answer = Registration::Answer::refuse;
    ASSERT_TRUE(allowing.open());
    ASSERT_TRUE(refusing.open());

    SleepRequest request = requestSleep(dir, "5000", true);
    EXPECT_EQ(request.status, 1) << request.output;
    EXPECT_NE(request.output.find("asked 2 registered processes"), std::string::npos)
        << request.output;
    EXPECT_NE(request.output.find("refused by pid " + std::to_string(getpid())), std::string::npos)
        << request.output;
    for (Registration* r : {&allowing, &refusing}) {
        ASSERT_TRUE(runUntil([&] { return r->has(kIOMessageSystemWillNotSleep); }));
        ASSERT_EQ(r->received.size(), 2u);
        EXPECT_EQ(r->received[0].type, kIOMessageCanSystemSleep);
        EXPECT_EQ(r->received[1].argument, r->received[0].argument)
            << "will-not-sleep quotes the query";
    }
    EXPECT_EQ(logind.suspendCalls(), 0);
}

// Any process on the bus can send the signal: only the asker of a query is heard.
TEST_F(PowerTest, WillNotSleepIsHeardOnlyFromTheQuerysAsker) {
    testsupport::TempDir dir;
    Registration registered;
    ASSERT_TRUE(registered.open());
    linuxsys::BusConnection other;
    ASSERT_EQ(linuxsys::openSystemBus(other), 0);
    auto spoof = [&](uint32_t request) {
        ASSERT_GE(sd_bus_emit_signal(other.get(), "/com/quenlark/Quintaver/Power",
                                     "com.quenlark.Quintaver.Power", "SystemWillNotSleep", "u",
                                     request),
                  0);
        sd_bus_flush(other.get());
    };
    spoof(1234);
    EXPECT_FALSE(runUntil([&] { return registered.has(kIOMessageSystemWillNotSleep); }, 300ms));

    // A real query, refused by a second registration: its number sent by another process is
    // still not heard, the asker's own signal is.
    Registration refusing;
    refusing.answer = Registration::Answer::refuse;
    ASSERT_TRUE(refusing.open());
    SleepRequest request = requestSleep(dir, "5000", true);
    ASSERT_EQ(request.status, 1) << request.output;
    ASSERT_TRUE(runUntil([&] { return registered.has(kIOMessageSystemWillNotSleep); }));
    size_t heard = registered.received.size();
    spoof(registered.received.front().argument);
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(registered.received.size(), heard);
}

TEST_F(PowerTest, SleepRequestAllAllowingSuspends) {
    testsupport::TempDir dir;
    Registration first, second;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    SleepRequest request = requestSleep(dir, "5000", true);
    EXPECT_EQ(request.status, 0) << request.output;
    EXPECT_TRUE(first.has(kIOMessageCanSystemSleep));
    EXPECT_TRUE(second.has(kIOMessageCanSystemSleep));
    EXPECT_EQ(logind.suspendCalls(), 1);
}

TEST_F(PowerTest, SleepRequestDoesNotWaitPastItsBoundForSilence) {
    testsupport::TempDir dir;
    Registration silent;
    ASSERT_TRUE(silent.open());
    auto start = std::chrono::steady_clock::now();
    SleepRequest request = requestSleep(dir, "700", false); // nobody runs the loop
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(request.status, 0) << request.output;
    EXPECT_NE(request.output.find("1 did not answer"), std::string::npos) << request.output;
    EXPECT_LT(took, 5s);
    EXPECT_EQ(logind.suspendCalls(), 1);
}

} // namespace
