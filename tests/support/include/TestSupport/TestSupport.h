// SPDX-License-Identifier: Apache-2.0
// The shared test support in one include: temporary directories, child processes, loop
// devices and the skips for tests that need root.
#pragma once
#include <TestSupport/ChildProcess.h>
#include <TestSupport/LoopDevice.h>
#include <TestSupport/ReadableAgent.h>
#include <TestSupport/Root.h>
#include <TestSupport/TempDir.h>
