// SPDX-License-Identifier: Apache-2.0
// A library that the shared-runtime test loads with dlopen, as a daemon or a tool would load a
// plug-in: it links the frameworks as every library of ours does, and makes and reads
// CoreFoundation handles and Mach port names through them.
#include "Plugin.h"

#include <CoreFoundation/CFHandle.h>
#include <CoreFoundation/CoreFoundation.h>
#include <mach/port_names.h>

#include <cstring>
#include <memory>

extern "C" {

uint32_t pluginMakeString(const char* text) {
    return _CFHandleFromObject(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

bool pluginHoldsString(uint32_t handle, const char* text) {
    CFTypeRef object = _CFHandleCopyObject(handle);
    if (object == nullptr) return false;
    char bytes[256];
    bool same = CFGetTypeID(object) == CFStringGetTypeID() &&
                CFStringGetCString(static_cast<CFStringRef>(object), bytes, sizeof bytes,
                                   kCFStringEncodingUTF8) &&
                std::strcmp(bytes, text) == 0;
    CFRelease(object);
    return same;
}

mach_port_name_t pluginMakePortName() {
    return mach::insertName(std::make_shared<mach::PortObject>());
}

mach_port_urefs_t pluginPortReferences(mach_port_name_t name) {
    return mach::referenceCount(name);
}

} // extern "C"
