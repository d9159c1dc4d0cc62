// SPDX-License-Identifier: Apache-2.0
// Copying UTF-8 text into a fixed, NUL-terminated field without splitting a character, and
// showing untrusted text to a person as what it is.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace linuxsys {

// Copies text into field (size bytes, destination first as memcpy has it), always leaving a
// NUL: text that does not fit is cut at the last character boundary that leaves room for it.
// The rest of the field is zeroed, so no earlier contents show through. Returns the number of
// text bytes copied; nothing is written when size is 0.
size_t copyUtf8(char* field, size_t size, std::string_view text);

// The text as one line a person can read for what it is: printable characters as they are;
// control characters, characters that show nothing or change the text's direction (zero-width
// spaces and joiners, bidirectional marks and overrides, the byte order mark, soft hyphens,
// tags, variation selectors) and separators other than the space written as \u{XXXX}; bytes
// that are not UTF-8 as \xNN; a backslash as \\. Nothing is dropped or cut.
std::string escapedForDisplay(std::string_view text);

} // namespace linuxsys
