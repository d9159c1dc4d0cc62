// Copying UTF-8 text into fixed fields at a character boundary.
#include <Linux/Utf8.h>

#include <algorithm>
#include <cassert>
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

} // namespace linuxsys
