// SPDX-License-Identifier: Apache-2.0
// The alias record's body: its fields in memory, written out to a record and read back from
// one that may come from outside (every length checked against the record's own size).
#pragma once
#include <CarbonCore/Aliases.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carboncore {

inline constexpr uint32_t kAliasMagic = 0x51414C31; // 'QAL1'
inline constexpr uint16_t kAliasVersion = 1;
inline constexpr size_t kAliasLargest = 65535;
inline constexpr size_t kAliasNameBytes = 63;

struct AliasFields {
    OSType userType = 0;
    FSRef target{};
    FSRef parent{};
    std::string volumeUuid;
    std::string volumeLabel;
    std::string mountSource;
    std::string fsType;
    std::string mountPoint;
    std::string path;
    std::string relativePath;
    std::vector<std::string> names; // the target's, then its parent's and up
    bool operator==(const AliasFields&) const;
};

// The record of fields, with its aliasSize set: at least minimumSize bytes (zero-padded),
// nothing when the fields alone pass 65535 bytes or a name passes 63 bytes.
std::optional<std::vector<uint8_t>> writeAliasRecord(const AliasFields& fields, size_t minimumSize);

// The fields of the record at bytes (its aliasSize read from its header), nothing when it is
// not a record this system made or a field runs past aliasSize.
std::optional<AliasFields> readAliasRecord(const uint8_t* bytes);

// A name as the record holds it: cut to kAliasNameBytes at a character boundary.
std::string cutName(const std::string& name);

// Whether an entry's name, cut as the record holds names, is the recorded name (without
// copying names that cannot be it).
bool cutNameIs(std::string_view name, const std::string& recorded);

// The record's aliasSize.
uint16_t aliasSizeOf(const uint8_t* bytes);

} // namespace carboncore
