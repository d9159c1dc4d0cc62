// SPDX-License-Identifier: Apache-2.0
// What the machine lacks for tests that attach loop devices.
#include <TestSupport/Root.h>

#include <unistd.h>

namespace testsupport {

std::string missingForLoopDevices() {
    if (!isRoot()) return "needs root to attach a loop device";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        return "needs /dev/loop-control to attach a loop device";
    return {};
}

} // namespace testsupport
