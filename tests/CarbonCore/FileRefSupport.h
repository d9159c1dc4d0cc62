// SPDX-License-Identifier: Apache-2.0
// What the CarbonCore suites share: paths through FSRefs, and running a check in a child
// process that lacks CAP_DAC_READ_SEARCH (so open_by_handle_at is refused to it).
#pragma once
#include <CarbonCore/Files.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace carboncoretest {

inline FSRef refOf(const std::string& path, OSStatus expected = noErr) {
    FSRef ref{};
    OSStatus status = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    EXPECT_EQ(status, expected) << path;
    return ref;
}

// The path of ref, or "error <status>".
inline std::string pathOf(const FSRef& ref) {
    UInt8 buffer[4096];
    OSStatus status = FSRefMakePath(&ref, buffer, sizeof buffer);
    if (status != noErr) return "error " + std::to_string(status);
    return reinterpret_cast<const char*>(buffer);
}

// Drops the capabilities from this process's effective and permitted sets.
inline bool dropCapabilities(std::initializer_list<unsigned> capabilities) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (unsigned bit : capabilities) {
        data[bit / 32].effective &= ~(1u << (bit % 32));
        data[bit / 32].permitted &= ~(1u << (bit % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The text `check` gives, computed in a forked child without the capabilities; the child
// starts with this process's memory of the paths it met.
inline std::string withoutCapabilities(std::initializer_list<unsigned> capabilities,
                                       const std::function<std::string()>& check) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text = dropCapabilities(capabilities) ? check() : "capset failed";
        ssize_t ignored = ::write(fds[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// The same without CAP_DAC_READ_SEARCH alone (so open_by_handle_at is refused).
inline std::string withoutHandleCapability(const std::function<std::string()>& check) {
    return withoutCapabilities({CAP_DAC_READ_SEARCH}, check);
}

} // namespace carboncoretest
