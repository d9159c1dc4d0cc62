// SPDX-License-Identifier: Apache-2.0
// The UTF-8-safe copy into fixed fields, cut at every possible place, and the one hash.
#include <Linux/Hash.h>
#include <Linux/Utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

TEST(CopyUtf8, EveryFieldSizeCutsAtTheLastWholeCharacter) {
    // Characters of one, two, three and four bytes: boundaries at 0, 1, 3, 6 and 10.
    const std::string_view text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const size_t boundaries[] = {0, 1, 3, 6, 10};
    for (size_t size = 1; size <= text.size() + 2; ++size) {
        size_t expected = 0;
        for (size_t boundary : boundaries)
            if (boundary <= size - 1) expected = boundary;
        char field[16];
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(linuxsys::copyUtf8(field, size, text), expected) << size;
        EXPECT_EQ(std::string_view(field, expected), text.substr(0, expected)) << size;
        for (size_t i = expected; i < size; ++i)
            EXPECT_EQ(field[i], '\0') << "size " << size << " byte " << i;
        EXPECT_EQ(field[size], '#') << "nothing past the field, size " << size;
    }
}

TEST(CopyUtf8, AZeroSizedFieldIsLeftAlone) {
    char field = '#';
    EXPECT_EQ(linuxsys::copyUtf8(&field, 0, "abc"), 0u);
    EXPECT_EQ(field, '#');
}

// Untrusted text shown to a person: what shows is what is there; what would not show, or would
// turn the text around, is written out; nothing is dropped.
TEST(EscapedForDisplay, WhatCannotBeSeenIsWrittenOut) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"/usr/bin/java", "/usr/bin/java"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"a\nb\tc\x7f", "a\\u{000A}b\\u{0009}c\\u{007F}"},
        {"zero\xe2\x80\x8b"
         "width",
         "zero\\u{200B}width"},
        {"\xe2\x80\xae"
         "gpj.exe",
         "\\u{202E}gpj.exe"}, // right-to-left override
        {"bom\xef\xbb\xbf", "bom\\u{FEFF}"},
        {"soft\xc2\xad"
         "hyphen",
         "soft\\u{00AD}hyphen"},
        {"back\\slash", "back\\\\slash"},
        {"cut\xe2\x80", "cut\\xE2\\x80"},
        {"overlong\xc0\xaf", "overlong\\xC0\\xAF"},
        {"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80"},
        {std::string("nul\0!", 5), "nul\\u{0000}!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linuxsys::escapedForDisplay(c.text), c.shown) << c.text;
}

TEST(Fnv1a, KnownValuesAndUnitsFoldedWhole) {
    auto bytes = [](std::string_view text) {
        return linuxsys::fnv1a(std::span<const unsigned char>(
            reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    };
    EXPECT_EQ(bytes(""), 0xcbf29ce484222325u);
    EXPECT_EQ(bytes("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(bytes("foobar"), 0x85944171f73967e8u);
    // A UTF-16 unit goes in as one value: ASCII hashes as its bytes do, "é" differs from any
    // split of it.
    const char16_t ascii[] = u"foobar";
    EXPECT_EQ(linuxsys::fnv1a(std::span<const char16_t>(ascii, 6)), bytes("foobar"));
    const char16_t accented[] = u"\u00e9";
    EXPECT_NE(linuxsys::fnv1a(std::span<const char16_t>(accented, 1)), bytes("\xc3\xa9"));
    // Signed units are taken as their unsigned values.
    const signed char negative[] = {-1};
    const unsigned char high[] = {0xff};
    EXPECT_EQ(linuxsys::fnv1a(std::span<const signed char>(negative, 1)),
              linuxsys::fnv1a(std::span<const unsigned char>(high, 1)));
}

} // namespace
