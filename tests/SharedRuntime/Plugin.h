// SPDX-License-Identifier: Apache-2.0
// The plug-in's entry points, looked up with dlsym by the shared-runtime test.
#pragma once
#include <mach/port.h>

#include <cstdint>

extern "C" {
// The handle of a new CoreFoundation string made in the plug-in, with one reference.
uint32_t pluginMakeString(const char* text);
// Whether handle names, as the plug-in resolves it, a live string with this text.
bool pluginHoldsString(uint32_t handle, const char* text);
// A new port name made in the plug-in, with one user reference.
mach_port_name_t pluginMakePortName();
// The user references of name as the plug-in sees them; 0 for a name not alive there.
mach_port_urefs_t pluginPortReferences(mach_port_name_t name);
}
