// SPDX-License-Identifier: Apache-2.0
// Copying UTF-8 text into fixed fields at a character boundary; untrusted text escaped for a
// person to read.
#include <Linux/Utf8.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

namespace linuxsys {

namespace {

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

} // namespace

size_t copyUtf8(char* field, size_t size, std::string_view text) {
    if (size == 0) return 0;
    assert(field);
    size_t length = std::min(text.size(), size - 1);
    // Back off over continuation bytes so that the cut falls before a character's first byte.
    if (length < text.size())
        while (length > 0 && isContinuationByte(text[length]))
            --length;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
    return length;
}

namespace {

// Decodes one well-formed UTF-8 character at text[at]: its code point and length, or length 0
// for bytes that are not one (overlong forms, surrogates and values past U+10FFFF included).
std::pair<char32_t, size_t> decodeOne(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    if (first < 0x80) return {first, 1};
    size_t length = (first >> 5) == 0x6    ? 2
                    : (first >> 4) == 0xe  ? 3
                    : (first >> 3) == 0x1e ? 4
                                           : 0;
    if (length == 0 || at + length > text.size()) return {0, 0};
    char32_t c = first & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return {0, 0};
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return {0, 0};
    return {c, length};
}

// Characters a person cannot see for what they are.
bool hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x34f || c == 0x61c ||
           c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 || c == 0x180e ||
           (c >= 0x180b && c <= 0x180f) || (c >= 0x2000 && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f) || c == 0x3000 ||
           c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || c == 0xffa0 ||
           (c >= 0xfff0 && c <= 0xfffb) || (c >= 0x1d173 && c <= 0x1d17a) ||
           (c >= 0xe0000 && c <= 0xe0fff) || (c >= 0xf0000);
}

} // namespace

std::string escapedForDisplay(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (size_t at = 0; at < text.size();) {
        auto [c, length] = decodeOne(text, at);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (hidden(c)) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

} // namespace linuxsys
