// SPDX-License-Identifier: Apache-2.0
// System power on logind: registrations against python3-dbusmock's logind on a private system
// bus (tests/support/with-mock-logind), the inhibitor's life, the answers, and sleep requests
// with vetoes through the iopmsleep tool.
#include "PowerTestSupport.h"

#include <unistd.h>

namespace {

using namespace powertest;

// Runs once for allow and once for refuse. answer is none, so the test sends the answers itself.
// Each open registration holds one sleep inhibitor in the mock logind.
TEST_F(PowerTest, WillSleepReleasesTheLockOnItsAnswerAndWakeTakesItAgain) {
    for (auto answer : {Registration::Answer::allow, Registration::Answer::refuse}) {
        Registration r;
        r.answer = Registration::Answer::none;
        ASSERT_TRUE(r.open());
        EXPECT_EQ(logind.sleepInhibitors(), 1);

        logind.prepareForSleep(true);
        ASSERT_TRUE(runUntil([&] { return r.has(kIOMessageSystemWillSleep); }));
        // The answer must quote the argument of the WillSleep message just received.
        uint32_t argument = r.received.back().argument;
        // Unanswered, the lock stays; an answer quoting another argument changes nothing.
        EXPECT_EQ(IOAllowPowerChange(r.connection, argument + 1), kIOReturnBadArgument);
        // Waits 300 ms to show the inhibitor is not released without a valid answer.
        EXPECT_FALSE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 300ms));

        // A cancel counts as the answer: a sleep that has begun cannot be refused.
        EXPECT_EQ(answer == Registration::Answer::allow
                      ? IOAllowPowerChange(r.connection, argument)
                      : IOCancelPowerChange(r.connection, argument),
                  kIOReturnSuccess);
        EXPECT_TRUE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 5s));
        // The argument was used up by the first answer, so quoting it again is refused.
        EXPECT_EQ(IOAllowPowerChange(r.connection, argument), kIOReturnBadArgument)
            << "a second answer";

        logind.prepareForSleep(false);
        ASSERT_TRUE(runUntil([&] { return r.has(kIOMessageSystemHasPoweredOn); }));
        EXPECT_EQ(logind.sleepInhibitors(), 1) << "the lock is taken again on wake-up";
    }
}

// Leaving the block destroys the registration, and its inhibitor must disappear within five
// seconds.
TEST_F(PowerTest, DeregisteringGivesTheLockBack) {
    {
        Registration r;
        ASSERT_TRUE(r.open());
        EXPECT_EQ(logind.sleepInhibitors(), 1);
    }
    EXPECT_TRUE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 5s));
}

// The bus address is pointed at a socket path that does not exist only for the registration call,
// then restored so the fixture's mock bus stays in use. A failed registration leaves port null,
// and connection 0 is refused in later answers.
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

// Starts a separate bus from the test's config. With --print-address=1 its address goes to
// standard output, which is redirected to addressFile. Registration there must fail because no
// logind answers on it.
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
    // The daemon writes the address asynchronously, so the file is polled until a whole line has
    // arrived.
    ASSERT_TRUE(runUntil(
        [&] {
            address = testsupport::readFile(addressFile);
            return address.find('\n') != std::string::npos;
        },
        5s));
    // Drops the newline and anything after it, leaving the bare address for setenv.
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

TEST_F(PowerTest, SleepRequestOneRefusalKeepsEveryoneAwake) {
    testsupport::TempDir dir;
    Registration allowing, refusing;
    refusing.answer = Registration::Answer::refuse;
    ASSERT_TRUE(allowing.open());
    ASSERT_TRUE(refusing.open());

    // Judging by the comment in the last test, the final true lets the registrations' loop run so
    // their callbacks answer. One refusal gives exit status 1 and names the refusing pid, which is
    // this process.
    SleepRequest request = requestSleep(dir, "5000", true);
    EXPECT_EQ(request.status, 1) << request.output;
    EXPECT_NE(request.output.find("asked 2 registered processes"), std::string::npos)
        << request.output;
    EXPECT_NE(request.output.find("refused by pid " + std::to_string(getpid())), std::string::npos)
        << request.output;
    for (Registration* r : {&allowing, &refusing}) {
        ASSERT_TRUE(runUntil([&] { return r->has(kIOMessageSystemWillNotSleep); }));
        // Exactly two messages: the query and then WillNotSleep, so nothing else was delivered.
        ASSERT_EQ(r->received.size(), 2u);
        EXPECT_EQ(r->received[0].type, kIOMessageCanSystemSleep);
        EXPECT_EQ(r->received[1].argument, r->received[0].argument)
            << "will-not-sleep quotes the query";
    }
    // The refused request must never reach logind's suspend.
    EXPECT_EQ(logind.suspendCalls(), 0);
}

// Any process on the bus can send the signal: only the asker of a query is heard.
TEST_F(PowerTest, WillNotSleepIsHeardOnlyFromTheQuerysAsker) {
    testsupport::TempDir dir;
    Registration registered;
    ASSERT_TRUE(registered.open());
    linuxsys::BusConnection other;
    ASSERT_EQ(linuxsys::openSystemBus(other), 0);
    // Emits the service's signal on its own path and interface from a separate bus connection, so
    // only the sender tells it apart from a real one.
    auto spoof = [&](uint32_t request) {
        ASSERT_GE(sd_bus_emit_signal(other.get(), "/com/quenlark/Quintaver/Power",
                                     "com.quenlark.Quintaver.Power", "SystemWillNotSleep", "u",
                                     request),
                  0);
        sd_bus_flush(other.get());
    };
    // 1234 matches no query, and nothing may be delivered within 300 ms.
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
    // This time the spoof quotes the number of a real query, so only the sender differs from the
    // genuine signal.
    spoof(registered.received.front().argument);
    // The condition is never true, so this just runs the loop for 300 ms to give a spoofed message
    // time to arrive.
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(registered.received.size(), heard);
}

TEST_F(PowerTest, SleepRequestAllAllowingSuspends) {
    testsupport::TempDir dir;
    Registration first, second;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    // Both allow, so the tool exits 0, both were asked, and logind's suspend is called exactly
    // once.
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
    // No loop runs, so the registration never answers. The tool must still finish, report the
    // silent process and suspend.
    SleepRequest request = requestSleep(dir, "700", false); // nobody runs the loop
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(request.status, 0) << request.output;
    EXPECT_NE(request.output.find("1 did not answer"), std::string::npos) << request.output;
    EXPECT_LT(took, 5s);
    EXPECT_EQ(logind.suspendCalls(), 1);
}

} // namespace
