// SPDX-License-Identifier: Apache-2.0
// Sleep requests: every registered process is asked CanSystemSleep on the system bus (at most
// the bound), then logind is asked to suspend, or everyone hears SystemWillNotSleep.
#include "PowerBus.h"

#include <IOKit/pwr_mgt/IOPMLib.h>
#include <IOKit/pwr_mgt/IOPMSleepRequest.h>
#include <Linux/Bus.h>

#include <cstring>
#include <string>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace iokit {

namespace {

// One per registered name; onAnswer receives a pointer to its own Question and fills it in, so
// done, answered and refused are read only after the wait loop below.
struct Question {
    std::string name;
    linuxsys::BusSlot slot;
    bool done = false; // answered, failed or timed out
    bool answered = false;
    bool refused = false;
};

// Monotonic microseconds: tv_sec 5 and tv_nsec 250000000 give 5250000.
uint64_t nowUsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// Every reply marks the question done, but only a boolean reply leaves answered set, and only a
// false one sets refused; an error reply counts as neither answered nor refused.
int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* question = static_cast<Question*>(userdata);
    question->done = true;
    question->answered = true;
    int allow = 1;
    // An error (no answer in time, the process gone) is no objection.
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "b", &allow) >= 0)
        question->refused = !allow;
    else
        question->answered = false;
    return 0;
}

// The names of the registered processes, those of this process left out.
int registeredNames(sd_bus* bus, std::vector<std::string>& names) {
    linuxsys::BusError error;
    sd_bus_message* reply = nullptr;
    // The filter keeps names that start with the client prefix, except this process's own
    // "c<pid>_" names. For pid 42, a name with "c420_" after the prefix still passes, because its
    // fourth character is '0', not '_'.
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", error.get(), &reply, "");
    if (r < 0) return r;
    linuxsys::BusMessage owned(reply);
    r = sd_bus_message_enter_container(reply, 'a', "s");
    if (r < 0) return r;
    std::string own = std::string(bus::kClientPrefix) + "c" + std::to_string(getpid()) + "_";
    const char* name = nullptr;
    while ((r = sd_bus_message_read(reply, "s", &name)) > 0) {
        if (std::strncmp(name, bus::kClientPrefix, std::strlen(bus::kClientPrefix)) == 0 &&
            std::strncmp(name, own.c_str(), own.size()) != 0)
            names.emplace_back(name);
    }
    // 0 at the end of the array, negative on a read error; names read before the error stay in
    // names.
    return r;
}

// 0 when the bus cannot report a process for the name.
pid_t processOf(sd_bus* bus, const std::string& name) {
    return linuxsys::connectionProcess(bus, name.c_str()).value_or(0);
}

} // namespace

SleepRequestOutcome requestSystemSleep(std::chrono::milliseconds bound) {
    SleepRequestOutcome outcome;
    linuxsys::BusConnection bus;
    if (linuxsys::openSystemBus(bus) < 0) {
        outcome.status = kIOReturnNotReady;
        return outcome;
    }
    // Zero is skipped because a registration refuses a query numbered 0.
    do {
        if (getrandom(&outcome.request, sizeof outcome.request, 0) != sizeof outcome.request)
            outcome.request = static_cast<uint32_t>(nowUsec());
    } while (outcome.request == 0);

    std::vector<std::string> names;
    registeredNames(bus.get(), names);
    // Sized once, before any call is sent, so the &questions[i] pointers given to onAnswer do not
    // move.
    std::vector<Question> questions(names.size());
    // The bound is in milliseconds; 500 ms gives 500000 µs, which is both each call's time-out and
    // the wait's deadline.
    uint64_t boundUsec = static_cast<uint64_t>(bound.count()) * 1000;
    for (size_t i = 0; i < names.size(); ++i) {
        questions[i].name = names[i];
        sd_bus_message* call = nullptr;
        // A name whose call cannot be built or sent keeps an empty slot: it is not counted in
        // asked, but it is counted in unanswered below.
        if (sd_bus_message_new_method_call(bus.get(), &call, names[i].c_str(), bus::kPowerPath,
                                           bus::kPowerInterface, "CanSystemSleep") < 0)
            continue;
        linuxsys::BusMessage owned(call);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_message_append(call, "u", outcome.request) < 0 ||
            sd_bus_call_async(bus.get(), &slot, call, onAnswer, &questions[i], boundUsec) < 0)
            continue;
        questions[i].slot.reset(slot);
        ++outcome.asked;
    }

    // sd-bus ends each call with a time-out error at the bound, so this ends by then.
    uint64_t deadline = nowUsec() + boundUsec;
    auto waiting = [&] {
        for (const Question& q : questions)
            if (q.slot && !q.done) return true;
        return false;
    };
    // The wait ends when every sent call is done, when processing fails, or one second past the
    // deadline. sd_bus_wait is given the microseconds left until that later point.
    while (waiting() && nowUsec() < deadline + 1000000) {
        int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus.get(), deadline + 1000000 - nowUsec());
    }
    for (Question& q : questions) {
        q.slot.reset();
        if (!q.answered) ++outcome.unanswered;
        if (q.refused) outcome.refusedBy.push_back({processOf(bus.get(), q.name), q.name});
    }

    // One refusal is enough to stop the sleep. The signal carries the request number, which
    // registrations match against their askers' open queries. The flush sends it before the
    // connection is dropped on return.
    if (!outcome.refusedBy.empty()) {
        sd_bus_emit_signal(bus.get(), bus::kPowerPath, bus::kPowerInterface, "SystemWillNotSleep",
                           "u", outcome.request);
        sd_bus_flush(bus.get());
        outcome.status = kIOReturnNotPermitted;
        return outcome;
    }
    linuxsys::BusError error;
    int r = sd_bus_call_method(bus.get(), bus::kLogindService, bus::kLogindPath,
                               bus::kLogindManager, "Suspend", error.get(), nullptr, "b", 0);
    if (r < 0) {
        // The D-Bus error name and message when the bus set an error, else the errno text for r.
        outcome.error = error.isSet() ? std::string(error.name()) + ": " + error.message()
                                      : std::string(std::strerror(-r));
        outcome.status = kIOReturnError;
        return outcome;
    }
    outcome.status = kIOReturnSuccess;
    return outcome;
}

} // namespace iokit
