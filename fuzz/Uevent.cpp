// SPDX-License-Identifier: Apache-2.0
// Fuzzes the parser of the kernel's uevent packets, as the daemon receives them.
#include "Uevents.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the packet's bytes, so a read past its end shows.
    auto packet = std::make_unique<char[]>(size);
    if (size) std::memcpy(packet.get(), data, size);
    (void)diskarb::parseUevent(packet.get(), size);
    return 0;
}
