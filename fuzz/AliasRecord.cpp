// SPDX-License-Identifier: Apache-2.0
// Fuzzes the alias record reader through GetAliasInfo: any record, held in a block of exactly
// its own aliasSize as the natives hand it over, read at every kind of index.
#include <CarbonCore/Aliases.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kAliasHeaderSize) return 0;
    uint16_t aliasSize = 0;
    std::memcpy(&aliasSize, data + offsetof(AliasRecord, aliasSize), sizeof aliasSize);
    // The natives refuse an image shorter than its record; the block is the record alone.
    if (aliasSize > size) return 0;
    size_t blockSize = aliasSize < kAliasHeaderSize ? kAliasHeaderSize : aliasSize;
    auto block = std::make_unique<uint8_t[]>(blockSize);
    std::memcpy(block.get(), data, blockSize);
    AliasPtr record = reinterpret_cast<AliasPtr>(block.get());
    const int indexes[] = {
        asiZoneName, asiServerName, asiVolumeName, asiAliasName, asiParentName, 2, 300};
    for (int index : indexes) {
        Str63 text;
        if (GetAliasInfo(&record, static_cast<AliasInfoType>(index), text) == noErr && text[0] > 63)
            __builtin_trap();
    }
    return 0;
}
