// SPDX-License-Identifier: Apache-2.0
// Fuzzes the reading of getdents64 records: any buffer, records cut short, running past the
// buffer or holding names without their NUL.
#include <Linux/Directory.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(data);
    linuxsys::directoryRecords(data, size, [&](const linuxsys::DirectoryEntryView& entry) {
        // A name shown is not empty, holds no '/', lies inside the buffer and ends at a NUL.
        const char* name = entry.name.data();
        if (entry.name.empty() || entry.name.find('/') != entry.name.npos || name < begin ||
            name + entry.name.size() >= begin + size || name[entry.name.size()] != '\0')
            __builtin_trap();
        return true;
    });
    return 0;
}
