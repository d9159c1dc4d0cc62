// SPDX-License-Identifier: Apache-2.0
// Skips for tests that need what only root (or this machine) has; each skip says what is
// missing. Use them at the top of a TEST body or a fixture's SetUp.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace testsupport {

inline bool isRoot() {
    return ::geteuid() == 0;
}

// Empty when a loop device can be attached here, otherwise what is missing.
std::string missingForLoopDevices();

} // namespace testsupport

// Skips the test, saying "needs root: <purpose>", unless the process runs as root.
#define SKIP_UNLESS_ROOT(purpose)                                                                  \
    do {                                                                                           \
        if (!::testsupport::isRoot()) GTEST_SKIP() << "needs root: " << (purpose);                 \
    } while (false)

// Skips the test, saying what is missing, unless it can attach loop devices.
#define SKIP_UNLESS_LOOP_DEVICES()                                                                 \
    do {                                                                                           \
        if (std::string missing_ = ::testsupport::missingForLoopDevices(); !missing_.empty())      \
            GTEST_SKIP() << missing_;                                                              \
    } while (false)
