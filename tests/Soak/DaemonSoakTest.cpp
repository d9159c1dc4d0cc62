// SPDX-License-Identifier: Apache-2.0
// A daemon under load keeps its descriptors (/proc/PID/fd) and memory (VmRSS) flat: 100
// clients that connect and leave, ten at a time (every other ten take the disk list and
// answer it, the others leave as soon as they have asked for it), and 200 loop
// devices attached and detached, each seen by the daemon through its uevents. Measured after
// a warm-up that lets every lazily made structure exist once; a small fixed slack remains.
#include "Messages.h"

#include <Linux/UnixSocket.h>
#include <TestSupport/TestSupport.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::LoopDevice;
using testsupport::TempDir;

constexpr int kClients = 100;
constexpr int kClientsAtOnce = 10;
constexpr int kLoopCycles = 200;
// What the daemon may still gain after the warm-up: a descriptor or two in flight (a client
// just gone, a probe just closing) and a few allocator pages.
constexpr int kDescriptorSlack = 2;
constexpr long kMemorySlackKiB = 2048;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer freed memory waits in a quarantine, kept to this size for the daemon,
// which fills while the test runs.
constexpr long kQuarantineKiB = 1024;
#else
constexpr long kQuarantineKiB = 0;
#endif

struct Usage {
    int descriptors = 0;
    long rssKiB = 0;
};

Usage usageOf(pid_t pid) {
    Usage usage;
    std::string proc = "/proc/" + std::to_string(pid);
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(proc + "/fd"))
        ++usage.descriptors;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) usage.rssKiB = std::stol(line.substr(6));
    return usage;
}

// One client through the raw protocol: ready, then every disk-appeared notification answered
// until the completion, which it answers too. False when the daemon does not finish the list.
bool takeTheDiskList(int socket) {
    diskarb::Bytes ready = diskarb::encode(diskarb::UpdateClientFlags{});
    if (send(socket, ready.data(), ready.size(), MSG_NOSIGNAL) < 0) return false;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        pollfd readable = {socket, POLLIN, 0};
        if (poll(&readable, 1, 10000) != 1) return false;
        ssize_t got = recv(socket, buffer.data(), buffer.size(), 0);
        if (got <= 0) return false;
        diskarb::Received message(buffer.data(), static_cast<size_t>(got));
        auto id = diskarb::messageId(message);
        if (!id) return false;
        diskarb::Bytes reply = diskarb::encode(diskarb::NotificationReply{*id, 0});
        if (send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return false;
        if (*id == diskarb::kNotificationComplete) return true;
    }
}

class DaemonSoak : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("the daemon reads uevents and the test attaches loop devices");
        SKIP_UNLESS_LOOP_DEVICES();
        socket_ = dir_.file("daemon.sock");
        ChildOptions options;
        options.standardError = dir_.file("daemon.log");
#if defined(__SANITIZE_ADDRESS__)
        options.environment["ASAN_OPTIONS"] =
            "quarantine_size_mb=" + std::to_string(kQuarantineKiB / 1024);
#endif
        daemon_ = std::make_unique<ChildProcess>(
            DISKARBITRATIOND,
            std::vector<std::string>{"diskarbitrationd", "--socket", socket_, "--state-dir",
                                     dir_.file("state"), "--media-root", dir_.file("state/media"),
                                     "--disk-service", "none"},
            options);
        ASSERT_TRUE(daemon_->started());
        for (int i = 0; i < 500 && !connectOnce(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(connectOnce()) << testsupport::readFile(dir_.file("daemon.log"));
    }

    bool connectOnce() {
        return static_cast<bool>(linuxsys::connectUnixSocket(socket_));
    }

    // Ten clients at a time ask for the list and leave, `count` in all; in every other ten
    // they take it whole and answer it first.
    void clients(int count) {
        for (int done = 0; done < count; done += kClientsAtOnce) {
            bool answer = done / kClientsAtOnce % 2 == 0;
            std::vector<linuxsys::UniqueFd> open;
            for (int i = 0; i < kClientsAtOnce && done + i < count; ++i) {
                open.push_back(linuxsys::connectUnixSocket(socket_));
                ASSERT_TRUE(open.back()) << "client " << done + i << ": " << strerror(errno);
            }
            for (auto& client : open) {
                if (answer) {
                    ASSERT_TRUE(takeTheDiskList(client.get())) << "client " << done;
                } else {
                    diskarb::Bytes ready = diskarb::encode(diskarb::UpdateClientFlags{});
                    ASSERT_GT(send(client.get(), ready.data(), ready.size(), MSG_NOSIGNAL), 0);
                }
            }
        }
    }

    void loopCycles(int count) {
        std::string image = dir_.file("disk.img");
        ASSERT_TRUE(testsupport::createImage(image, 1 << 20));
        for (int i = 0; i < count; ++i) {
            LoopDevice loop(image);
            ASSERT_TRUE(loop.attached()) << "cycle " << i << ": " << loop.failure();
            ASSERT_TRUE(loop.detach()) << "cycle " << i;
        }
    }

    // The daemon's usage once the work has settled: the lowest descriptor count seen over a
    // short while, with the memory at that moment (uevents may still be arriving).
    Usage settled() {
        std::this_thread::sleep_for(500ms);
        Usage best = usageOf(daemon_->pid());
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(100ms);
            Usage now = usageOf(daemon_->pid());
            if (now.descriptors < best.descriptors) best = now;
        }
        return best;
    }

    TempDir dir_{"diskarb-soak"};
    std::string socket_;
    std::unique_ptr<ChildProcess> daemon_;
};

TEST_F(DaemonSoak, DescriptorsAndMemoryStayFlatUnderClientsAndLoopDevices) {
    clients(2 * kClientsAtOnce);
    loopCycles(5);
    Usage before = settled();

    clients(kClients);
    loopCycles(kLoopCycles);
    clients(kClientsAtOnce); // the daemon has read the last uevents once it answers again
    Usage after = settled();

    std::string log = testsupport::readFile(dir_.file("daemon.log"));
    EXPECT_LE(after.descriptors, before.descriptors + kDescriptorSlack)
        << "descriptors " << before.descriptors << " -> " << after.descriptors << "\n"
        << log;
    EXPECT_LE(after.rssKiB, before.rssKiB + kMemorySlackKiB + kQuarantineKiB)
        << "VmRSS " << before.rssKiB << " KiB -> " << after.rssKiB << " KiB\n"
        << log;
    EXPECT_TRUE(daemon_->wait(0ms) == std::nullopt) << "the daemon is still running\n" << log;
    std::printf("daemon: %d descriptors, %ld KiB resident before; %d, %ld KiB after\n",
                before.descriptors, before.rssKiB, after.descriptors, after.rssKiB);
}

} // namespace
