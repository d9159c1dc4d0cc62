// SPDX-License-Identifier: Apache-2.0
// An application's sleep veto against other users on the bus: a flood of can-sleep queries from
// another user leaves a later sleep request refused and logind's will-sleep undelayed, one
// request asked again and again is one question, and the bus lets users send the power
// interface to registrations only.
#include "PowerTestSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace powertest;

constexpr const char* kPowerPath = "/com/quenlark/Quintaver/Power";
constexpr const char* kPowerInterface = "com.quenlark.Quintaver.Power";

// A child of this process that runs as another user (nobody, 65534) with a bus connection of
// its own: it runs its work, reports the work's result as one byte through a pipe, then stays,
// its connection and its queries open, until it is ended. Nothing is executed, so it works
// from a checkout that other users cannot read.
class AsAnotherUser {
  public:
    static constexpr uid_t kUid = 65534;

    explicit AsAnotherUser(const std::function<int(sd_bus*)>& work) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int out = fds[1];
            // Not this process's connections (a registration's, the mock's) nor its inhibitors.
            if (out > 3) close_range(3, out - 1, 0);
            close_range(out + 1, ~0U, 0);
            unsigned char code = kCouldNotStart;
            if (setgroups(0, nullptr) == 0 && setgid(kUid) == 0 && setuid(kUid) == 0) {
                linuxsys::BusConnection bus;
                if (linuxsys::openSystemBus(bus) == 0)
                    code = static_cast<unsigned char>(work(bus.get()));
                if (write(out, &code, 1) == 1)
                    for (;;)
                        pause();
            }
            (void)!write(out, &code, 1);
            _exit(1);
        }
        close(fds[1]);
        if (pid_ < 0)
            close(fds[0]);
        else
            pipe_ = fds[0];
    }
    ~AsAnotherUser() {
        if (pipe_ >= 0) close(pipe_);
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;

    // The work's result, while this thread's run loop turns (and eachTurn runs); -1 when the
    // child ended without one or after the timeout.
    int result(const std::function<void()>& eachTurn = {},
               std::chrono::milliseconds timeout = 15s) {
        if (pipe_ < 0) return -1;
        int code = -1;
        runUntil(
            [&] {
                if (eachTurn) eachTurn();
                pollfd p{pipe_, POLLIN, 0};
                if (poll(&p, 1, 0) != 1) return false;
                unsigned char byte;
                if (read(pipe_, &byte, 1) == 1) code = byte;
                return true;
            },
            timeout);
        return code;
    }
    // The work's result while this thread's run loop stands still (its registrations read
    // nothing meanwhile); -1 as above.
    int resultUnserved(std::chrono::milliseconds timeout = 15s) {
        if (pipe_ < 0) return -1;
        pollfd p{pipe_, POLLIN, 0};
        unsigned char byte;
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1 || read(pipe_, &byte, 1) != 1)
            return -1;
        return byte;
    }

    static constexpr int kCouldNotStart = 250;

  private:
    pid_t pid_ = -1;
    int pipe_ = -1;
};

class PowerVetoTest : public PowerTest {
  protected:
    void SetUp() override {
        PowerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        SKIP_UNLESS_ROOT("to ask as another user (uid 65534)");
        ASSERT_EQ(linuxsys::openSystemBus(bus), 0);
    }
    std::string ownerOf(const std::string& name) {
        linuxsys::BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", error.get(), &reply, "s",
                               name.c_str()) < 0)
            return {};
        linuxsys::BusMessage owned(reply);
        const char* owner = nullptr;
        if (sd_bus_message_read(reply, "s", &owner) < 0) return {};
        return owner;
    }
    linuxsys::BusConnection bus;
};

// What the flooding user's queries heard.
struct FloodAnswers {
    int allowed = 0;
    int refused = 0;
    int failed = 0;
    int total() const { return allowed + refused + failed; }
};

int onFloodAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* answers = static_cast<FloodAnswers*>(userdata);
    int allow = 1;
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "b", &allow) < 0)
        ++answers->failed;
    else if (allow)
        ++answers->allowed;
    else
        ++answers->refused;
    return 0;
}

// Queries numbered 1 to 70 and the queries past the bound of 64 open ones an asker has.
constexpr uint32_t kFlood = 70;
constexpr int kOverBound = 6;

// Another user's flood of can-sleep queries to the registration `name`, numbered 1 to kFlood
// and sent from two connections. Its result, once the queries are sent (0) or, when it waits
// for its bound, once as many answers as queries past the bound came: how many were refused,
// or 100 and more when any was allowed or failed.
enum class FloodWaits { forItsBound, no };
std::unique_ptr<AsAnotherUser> floodOfQueries(const std::string& name, FloodWaits waits) {
    return std::make_unique<AsAnotherUser>([name, waits](sd_bus* first) {
        linuxsys::BusConnection second;
        if (linuxsys::openSystemBus(second) < 0) return 200;
        static FloodAnswers answers;
        for (uint32_t request = 1; request <= kFlood; ++request) {
            sd_bus* via = request % 2 ? first : second.get();
            sd_bus_message* call = nullptr;
            if (sd_bus_message_new_method_call(via, &call, name.c_str(), kPowerPath,
                                               kPowerInterface, "CanSystemSleep") < 0)
                return 201;
            linuxsys::BusMessage owned(call);
            if (sd_bus_message_append(call, "u", request) < 0 ||
                sd_bus_call_async(via, nullptr, call, onFloodAnswer, &answers, 120'000'000) < 0)
                return 202;
        }
        if (sd_bus_flush(first) < 0 || sd_bus_flush(second.get()) < 0) return 203;
        if (waits == FloodWaits::no) return 0;
        // Those past the bound are answered at once; the others wait for the application.
        auto end = std::chrono::steady_clock::now() + 10s;
        while (answers.total() < kOverBound && std::chrono::steady_clock::now() < end) {
            if (sd_bus_process(first, nullptr) > 0 || sd_bus_process(second.get(), nullptr) > 0)
                continue;
            sd_bus_wait(first, 10'000);
            sd_bus_wait(second.get(), 10'000);
        }
        if (answers.allowed || answers.failed) return 100 + answers.total();
        return answers.refused;
    });
}

// Another user's 70 queries from two connections ahead of a third party's sleep request, to
// an application that refuses: whether it answers only once that request's query is there too,
// or takes its time over each query it is given (the flood still waiting to be given to it
// when the request comes), the request is refused and the machine does not suspend. The
// flood's queries never make the request's query wait until its asker gives up on it.
TEST_F(PowerVetoTest, AnotherUsersFloodOfQueriesLeavesTheVetoStanding) {
    struct Case {
        const char* application;
        Registration::Answer answer;
        std::chrono::milliseconds thinking;
    };
    // The request waits 3 s; 64 queries of 100 ms each would take more than twice that.
    const Case cases[] = {
        {"answers once the request's query is there", Registration::Answer::none, 0ms},
        {"refuses each query, 100 ms after it is given", Registration::Answer::refuse, 100ms},
    };
    auto isFlood = [](uint32_t argument) { return argument >= 1 && argument <= kFlood; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.application);
        testsupport::TempDir dir;
        Registration application;
        application.answer = c.answer;
        application.thinking = c.thinking;
        ASSERT_TRUE(application.open());
        std::string name = registeredName(bus.get());
        ASSERT_FALSE(name.empty());

        std::unique_ptr<AsAnotherUser> flooder;
        if (c.answer == Registration::Answer::none) {
            flooder = floodOfQueries(name, FloodWaits::forItsBound);
            EXPECT_EQ(flooder->result(), kOverBound)
                << "the flooding user's queries past its bound are refused, and only those are "
                   "answered before the application answers";
        } else {
            // The application reads nothing until the request has begun.
            flooder = floodOfQueries(name, FloodWaits::no);
            ASSERT_EQ(flooder->resultUnserved(), 0);
        }

        // The request's own query, told apart from the flood's by its number.
        std::optional<uint32_t> real;
        SleepRequest request = requestSleep(dir, "3000", true, [&] {
            if (real) return;
            for (const Received& r : application.received)
                if (r.type == kIOMessageCanSystemSleep && !isFlood(r.argument)) real = r.argument;
            if (!real || c.answer != Registration::Answer::none) return;
            for (const Received& r : application.received)
                if (r.type == kIOMessageCanSystemSleep)
                    IOCancelPowerChange(application.connection, r.argument);
        });
        EXPECT_EQ(request.status, 1) << request.output;
        EXPECT_NE(request.output.find("refused by pid " + std::to_string(getpid())),
                  std::string::npos)
            << request.output;
        EXPECT_EQ(logind.suspendCalls(), 0);
        ASSERT_TRUE(real) << "the sleep request's query never reached the application";
        EXPECT_TRUE(runUntil([&] {
            for (const Received& r : application.received)
                if (r.type == kIOMessageSystemWillNotSleep && r.argument == *real) return true;
            return false;
        })) << "the application hears that its refusal kept the system awake";
    }
}

// logind's will-sleep does not wait behind another user's queries either: the application is
// given it next, before the rest of the flood.
TEST_F(PowerVetoTest, WillSleepGoesAheadOfAnotherUsersQueries) {
    Registration application;
    application.answer = Registration::Answer::refuse;
    application.thinking = 100ms;
    ASSERT_TRUE(application.open());
    std::string name = registeredName(bus.get());
    ASSERT_FALSE(name.empty());
    // The flood and then logind's signal wait for the application, which has read nothing.
    auto flooder = floodOfQueries(name, FloodWaits::no);
    ASSERT_EQ(flooder->resultUnserved(), 0);

    logind.prepareForSleep(true);
    ASSERT_TRUE(runUntil([&] { return application.has(kIOMessageSystemWillSleep); }));
    auto willSleep =
        std::find_if(application.received.begin(), application.received.end(),
                     [](const Received& r) { return r.type == kIOMessageSystemWillSleep; });
    EXPECT_LE(willSleep - application.received.begin(), 1)
        << "flood queries given to the application first";
    EXPECT_TRUE(runUntil([&] { return logind.sleepInhibitors() == 0; }, 5s))
        << "the will-sleep's answer lets the sleep go on";
}

// One request asked several times, by one user over two connections and by root, is one
// question: the application is given it once, and every query hears its one answer.
TEST_F(PowerVetoTest, RepeatedQueriesOfOneRequestAreOneQuestion) {
    Registration application;
    application.answer = Registration::Answer::none;
    ASSERT_TRUE(application.open());
    std::string name = registeredName(bus.get());
    ASSERT_FALSE(name.empty());
    constexpr uint32_t kRequest = 4242;
    constexpr int kRepeats = 3;

    // Root's query first, kept open on this process's connection.
    FloodAnswers rootHeard;
    sd_bus_message* call = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(bus.get(), &call, name.c_str(), kPowerPath,
                                             kPowerInterface, "CanSystemSleep"),
              0);
    linuxsys::BusMessage owned(call);
    ASSERT_GE(sd_bus_message_append(call, "u", kRequest), 0);
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_call_async(bus.get(), &slot, call, onFloodAnswer, &rootHeard, 30'000'000), 0);
    linuxsys::BusSlot rootQuery(slot);
    ASSERT_TRUE(runUntil([&] { return application.has(kIOMessageCanSystemSleep); }));

    // The other user asks the same request again and again, and hears the one answer.
    bool answered = false;
    auto asked = std::chrono::steady_clock::now();
    AsAnotherUser asker([&](sd_bus* first) {
        linuxsys::BusConnection second;
        if (linuxsys::openSystemBus(second) < 0) return 200;
        FloodAnswers heard;
        std::vector<linuxsys::BusSlot> slots;
        for (int i = 0; i < kRepeats; ++i) {
            sd_bus* via = i % 2 ? second.get() : first;
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_method_call(via, &m, name.c_str(), kPowerPath, kPowerInterface,
                                               "CanSystemSleep") < 0)
                return 201;
            linuxsys::BusMessage message(m);
            sd_bus_slot* s = nullptr;
            if (sd_bus_message_append(m, "u", kRequest) < 0 ||
                sd_bus_call_async(via, &s, m, onFloodAnswer, &heard, 30'000'000) < 0)
                return 202;
            slots.emplace_back(s);
        }
        auto end = std::chrono::steady_clock::now() + 10s;
        while (heard.total() < kRepeats && std::chrono::steady_clock::now() < end) {
            if (sd_bus_process(first, nullptr) > 0 || sd_bus_process(second.get(), nullptr) > 0)
                continue;
            sd_bus_wait(first, 10'000);
            sd_bus_wait(second.get(), 10'000);
        }
        return heard.refused;
    });
    // The application refuses once the other user's queries had a second to arrive.
    int result = asker.result([&] {
        if (answered || std::chrono::steady_clock::now() - asked < 1s) return;
        answered = true;
        EXPECT_EQ(IOCancelPowerChange(application.connection, kRequest), kIOReturnSuccess);
    });
    EXPECT_EQ(result, kRepeats) << "each of the other user's queries hears the refusal";
    EXPECT_TRUE(runUntil([&] {
        while (sd_bus_process(bus.get(), nullptr) > 0) {
        }
        return rootHeard.total() == 1;
    }));
    EXPECT_EQ(rootHeard.refused, 1);
    size_t given =
        std::count_if(application.received.begin(), application.received.end(),
                      [](const Received& r) { return r.type == kIOMessageCanSystemSleep; });
    EXPECT_EQ(given, 1u) << "the application was given the request once";
}

// A plain user may send CanSystemSleep to a registration, by its name or its unique name, and
// to nothing else on the bus: not logind, not a root process serving the same path.
TEST_F(PowerVetoTest, UsersMaySendThePowerInterfaceOnlyToRegistrations) {
    Registration registered;
    ASSERT_TRUE(registered.open());
    std::string name = registeredName(bus.get());
    ASSERT_FALSE(name.empty());

    // A root process without a registration's name, serving the interface at the same path.
    linuxsys::BusConnection rootService;
    ASSERT_EQ(linuxsys::openSystemBus(rootService), 0);
    static int rootCalls = 0;
    rootCalls = 0;
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(
            "CanSystemSleep", "u", "b",
            [](sd_bus_message* m, void*, sd_bus_error*) {
                ++rootCalls;
                return sd_bus_reply_method_return(m, "b", 1);
            },
            SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(rootService.get(), &slot, kPowerPath, kPowerInterface,
                                       vtable, nullptr),
              0);
    linuxsys::BusSlot owned(slot);
    const char* rootUnique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(rootService.get(), &rootUnique), 0);

    enum Outcome { answered = 0, denied = 1, failed = 2 };
    struct Case {
        const char* what;
        std::string destination;
        Outcome expected;
    };
    const Case cases[] = {
        {"a registration's name", name, answered},
        {"a registration's unique name", ownerOf(name), answered},
        {"logind", "org.freedesktop.login1", denied},
        {"a root process's unique name", rootUnique, denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t heard = registered.received.size();
        AsAnotherUser asker([&](sd_bus* bus) {
            linuxsys::BusError error;
            int r = sd_bus_call_method(bus, c.destination.c_str(), kPowerPath, kPowerInterface,
                                       "CanSystemSleep", error.get(), nullptr, "u", 77u);
            if (r >= 0) return answered;
            return error.has(SD_BUS_ERROR_ACCESS_DENIED) ? denied : failed;
        });
        EXPECT_EQ(asker.result([&] { sd_bus_process(rootService.get(), nullptr); }), c.expected);
        if (c.expected == answered) {
            EXPECT_EQ(registered.received.size(), heard + 1) << "the application was asked";
        }
    }
    EXPECT_EQ(rootCalls, 0) << "the root process was asked";
}

} // namespace
