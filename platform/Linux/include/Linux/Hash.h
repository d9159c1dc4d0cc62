// SPDX-License-Identifier: Apache-2.0
// The one hash of byte and code-unit sequences: 64-bit FNV-1a, each unit folded in whole.
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

namespace linuxsys {

inline constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325u;
inline constexpr uint64_t kFnv1aPrime = 0x100000001b3u;

// FNV-1a over units (bytes, UTF-16 units...), each unit xor-ed in as one value, so that equal
// sequences of one unit type hash alike whatever their storage.
template <class Unit>
requires std::is_integral_v<Unit>
constexpr uint64_t fnv1a(std::span<const Unit> units) {
    uint64_t hash = kFnv1aOffsetBasis;
    for (Unit unit : units)
        hash = (hash ^ static_cast<std::make_unsigned_t<Unit>>(unit)) * kFnv1aPrime;
    return hash;
}

} // namespace linuxsys
