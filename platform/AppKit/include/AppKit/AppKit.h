// SPDX-License-Identifier: Apache-2.0
// AppKit as a whole.
#pragma once
#include <AppKit/NSApplication.h>
