// SPDX-License-Identifier: Apache-2.0
// Memory Manager handles and Pascal-to-C string copies.
#include <CarbonCore/MacMemory.h>

#include <cstring>
#include <gtest/gtest.h>

TEST(Memory, HandlesKeepTheirSizeAndZeroedBytes) {
    // Sizes 0, 1 and 4096 cover the empty and non-empty cases. Even size 0 must give a non-null
    // handle with a non-null master pointer.
    for (Size size : {Size{0}, Size{1}, Size{4096}}) {
        Handle h = NewHandle(size);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(*h, nullptr);
        EXPECT_EQ(GetHandleSize(h), size);
        for (Size i = 0; i < size; ++i)
            ASSERT_EQ((*h)[i], 0);
        // Fills the block with 0xff before disposing it, so a block reused by a later NewHandle in
        // the loop would fail the zero check.
        if (size) std::memset(*h, 0xff, static_cast<size_t>(size));
        DisposeHandle(h);
    }
    // A negative size is refused with a null handle. A null handle reports size 0 and can be
    // disposed without effect.
    EXPECT_EQ(NewHandle(-1), nullptr);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
    DisposeHandle(nullptr);
}

TEST(Memory, PascalToCStringInPlaceAndApart) {
    unsigned char pascal[] = "\x05hello";
    char out[16];
    EXPECT_STREQ(p2cstrcpy(out, pascal), "hello");
    // Source and destination are the same buffer, so the characters move down over the length
    // byte.
    EXPECT_STREQ(p2cstrcpy(reinterpret_cast<char*>(pascal), pascal), "hello");
    unsigned char empty[] = "\x00";
    EXPECT_STREQ(p2cstrcpy(out, empty), "");
    // A null source still writes an empty C string into out.
    EXPECT_STREQ(p2cstrcpy(out, nullptr), "");
}
