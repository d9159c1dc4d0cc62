// Copying UTF-8 text into a fixed, NUL-terminated field without splitting a character.
#pragma once
#include <cstddef>
#include <string_view>

namespace linuxsys {

// Copies text into field (size bytes, destination first as memcpy has it), always leaving a
// NUL: text that does not fit is cut at the last character boundary that leaves room for it.
// The rest of the field is zeroed, so no earlier contents show through. Returns the number of
// text bytes copied; nothing is written when size is 0.
size_t copyUtf8(char* field, size_t size, std::string_view text);

} // namespace linuxsys
