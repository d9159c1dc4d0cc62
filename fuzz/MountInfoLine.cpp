// SPDX-License-Identifier: Apache-2.0
// Fuzzes the mountinfo line parser: any line, escapes and field counts included.
#include <Linux/MountInfo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto entry =
        linuxsys::parseMountInfoLine(std::string_view(reinterpret_cast<const char*>(data), size));
    // Unescaping only ever shortens a field.
    if (entry && entry->mountPoint.size() + entry->root.size() > size) __builtin_trap();
    return 0;
}
