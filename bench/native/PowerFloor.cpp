// SPDX-License-Identifier: Apache-2.0
// The floor of the power benchmark: a bare sd-bus client (its own thread, its own connection)
// that holds a sleep inhibitor, hears PrepareForSleep and lets go at once; and the calls that
// drive the mock logind and read its inhibitor list.
#include <Linux/Bus.h>
#include <Linux/UniqueFd.h>

#include <jni.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// Measures how quickly a bare sd-bus client reacts to a sleep signal, and drives the mock logind
// that sends it. The client holds a delay-mode sleep inhibitor on its own system-bus connection,
// which a worker thread serves. When PrepareForSleep(true) arrives, the client drops the inhibitor
// and queues the arrival time for nextArrival. After PrepareForSleep(false), it takes a new
// inhibitor. A second shared connection, guarded by queryMutex, emits the signal and lists
// inhibitors; both sides stamp times with monotonicNanos, so arrival minus emission is one clock's
// interval.
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kFloorWho = "bench-floor";

jlong monotonicNanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts); // System.nanoTime's clock on Linux
    return static_cast<jlong>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

linuxsys::UniqueFd inhibit(sd_bus* bus) {
    linuxsys::BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, kLogind, kPath, kManager, "Inhibit", error.get(), &reply, "ssss",
                           "sleep", kFloorWho, "benchmark floor", "delay") < 0)
        return {};
    linuxsys::BusMessage owned(reply);
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) < 0) return {};
    // The descriptor read belongs to the reply, which is freed with owned. It is duplicated at 3
    // or above with close-on-exec first, and closing the duplicate releases the inhibitor.
    return linuxsys::UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

struct Client {
    linuxsys::BusConnection bus;
    linuxsys::UniqueFd inhibitor;
    std::thread thread;
    std::atomic<bool> stop{false};
    // Only the signal handler sets this, and it runs inside sd_bus_process on the client thread,
    // the same thread that reads it in run.
    bool retake = false;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<jlong> arrivals;

    static int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // The time is taken before the message is parsed, so parsing does not count toward the
        // arrival time.
        jlong now = monotonicNanos();
        auto* self = static_cast<Client*>(userdata);
        int start = 0;
        if (sd_bus_message_read(m, "b", &start) < 0) return 0;
        if (start) {
            // The inhibitor is released before the lock is taken, so logind's delay ends as early
            // as possible.
            self->inhibitor.reset();
            std::lock_guard guard(self->mutex);
            self->arrivals.push_back(now);
            self->arrived.notify_all();
        } else {
            self->retake = true;
        }
        return 0;
    }

    void run() {
        while (!stop) {
            int r = sd_bus_process(bus.get(), nullptr);
            if (r < 0) return;
            // A positive result means a message was handled and more may be queued, so the queue
            // is drained before retaking or waiting.
            if (r > 0) continue;
            if (retake) {
                retake = false;
                inhibitor = inhibit(bus.get());
                continue;
            }
            // Waits at most 100000 microseconds (100 ms), so a stop request is noticed within that
            // time.
            sd_bus_wait(bus.get(), 100000);
        }
    }
};

Client* client = nullptr;
std::mutex queryMutex;
linuxsys::BusConnection queryBus;

sd_bus* queries() {
    // Opens the connection lazily and retries on each later call while opening fails; callers hold
    // queryMutex.
    if (!queryBus) linuxsys::openSystemBus(queryBus);
    return queryBus.get();
}

} // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_quenlark_bench_PowerFloor_startClient(JNIEnv*, jclass) {
    // A repeated start leaves the running client in place and reports success.
    if (client) return JNI_TRUE;
    auto* made = new Client;
    if (linuxsys::openSystemBus(made->bus) < 0 ||
        sd_bus_match_signal(made->bus.get(), nullptr, kLogind, kPath, kManager, "PrepareForSleep",
                            Client::onPrepareForSleep, made) < 0 ||
        !(made->inhibitor = inhibit(made->bus.get()))) {
        // Failing at any step deletes the half-built client, closing its bus.
        delete made;
        return JNI_FALSE;
    }
    made->thread = std::thread([made] { made->run(); });
    client = made;
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_quenlark_bench_PowerFloor_stopClient(JNIEnv*, jclass) {
    if (!client) return;
    client->stop = true;
    // The thread is joined before the delete because the handler and run both use the client.
    client->thread.join();
    delete client;
    client = nullptr;
}

JNIEXPORT jlong JNICALL Java_com_quenlark_bench_PowerFloor_nextArrival(JNIEnv*, jclass,
                                                                       jlong timeoutMs) {
    if (!client) return -1;
    std::unique_lock lock(client->mutex);
    // Waits up to timeoutMs. Each arrival is returned once, oldest first, and -1 means no client
    // or a timeout.
    if (!client->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [] { return !client->arrivals.empty(); }))
        return -1;
    jlong at = client->arrivals.front();
    client->arrivals.pop_front();
    return at;
}

JNIEXPORT jlong JNICALL Java_com_quenlark_bench_PowerFloor_emitPrepareForSleep(JNIEnv*, jclass,
                                                                               jboolean start) {
    std::lock_guard guard(queryMutex);
    sd_bus* bus = queries();
    if (!bus) return -1;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kLogind, kPath, "org.freedesktop.DBus.Mock",
                                       "EmitSignal") < 0)
        return -1;
    linuxsys::BusMessage call(m);
    // EmitSignal takes the interface, the member, the signature "b" and the arguments as an array
    // of variants, here one boolean.
    if (sd_bus_message_append(m, "sss", kManager, "PrepareForSleep", "b") < 0 ||
        sd_bus_message_open_container(m, 'a', "v") < 0 ||
        sd_bus_message_append(m, "v", "b", start ? 1 : 0) < 0 ||
        sd_bus_message_close_container(m) < 0)
        return -1;
    // Stamped just before the blocking call, so the measured latency includes delivery through the
    // bus.
    jlong sent = monotonicNanos();
    linuxsys::BusError error;
    if (sd_bus_call(bus, m, 0, error.get(), nullptr) < 0) return -1;
    return sent;
}

// How many sleep inhibitors logind lists for each name in `who`, from one ListInhibitors
// call (so neither is seen later than the other); null when logind cannot be asked.
JNIEXPORT jintArray JNICALL Java_com_quenlark_bench_PowerFloor_inhibitorsOf(JNIEnv* env, jclass,
                                                                            jobjectArray who) {
    jsize n = env->GetArrayLength(who);
    std::vector<std::string> wanted;
    for (jsize i = 0; i < n; ++i) {
        auto name = static_cast<jstring>(env->GetObjectArrayElement(who, i));
        const char* chars = name ? env->GetStringUTFChars(name, nullptr) : nullptr;
        // A null element is counted as an empty name.
        wanted.emplace_back(chars ? chars : "");
        if (chars) env->ReleaseStringUTFChars(name, chars);
        if (name) env->DeleteLocalRef(name);
    }
    std::vector<jint> counts(wanted.size());
    {
        std::lock_guard guard(queryMutex);
        sd_bus* bus = queries();
        if (!bus) return nullptr;
        linuxsys::BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, kLogind, kPath, kManager, "ListInhibitors", error.get(), &reply,
                               "") < 0)
            return nullptr;
        linuxsys::BusMessage owned(reply);
        const char *what, *by, *why, *mode;
        uint32_t uid, pid;
        if (sd_bus_message_enter_container(reply, 'a', "(ssssuu)") < 0) return nullptr;
        // Each listed inhibitor's who field is compared with every wanted name, so repeated names
        // each count: {"bench-floor","bench-floor"} with one matching inhibitor gives {1,1}.
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &by, &why, &mode, &uid, &pid) > 0)
            for (size_t i = 0; i < wanted.size(); ++i)
                if (wanted[i] == by) ++counts[i];
    }
    // Returns null if the array cannot be made.
    jintArray result = env->NewIntArray(n);
    if (result) env->SetIntArrayRegion(result, 0, n, counts.data());
    return result;
}

} // extern "C"
