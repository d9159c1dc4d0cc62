// SPDX-License-Identifier: Apache-2.0
// The daemon's messages: fields written and read back, every message round-tripped through
// its encode/decode pair, and short, long, mistaken or forged messages refused.
#include "Messages.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace diskarb;

TEST(Protocol, FieldsRoundTripInOrder) {
    MessageWriter out(kDiskAppearedComplete, true);
    out.putString("loop3").putInt(0x80000006u).putString("").putDouble(1.5).putString("vfat");
    auto bytes = out.bytes();
    EXPECT_EQ(bytes.size() % 4, 0u);
    MessageReader in(bytes.data(), bytes.size());
    EXPECT_EQ(in.id(), kDiskAppearedComplete);
    EXPECT_STREQ(in.getString(), "loop3");
    EXPECT_EQ(in.getInt(), 0x80000006u);
    EXPECT_STREQ(in.getString(), "");
    EXPECT_EQ(in.getDouble(), 1.5);
    EXPECT_STREQ(in.getString(), "vfat");
    EXPECT_TRUE(in.ok());
    in.getInt();
    EXPECT_FALSE(in.ok()) << "reading past the end fails";
}

// Each cut length is tried with both reads attempted, so ok() must be false whichever read runs
// off the end. By the offsets used below, the message is a header, a length word, "sdb1" with its
// NUL padded to eight bytes, then the int; so size - 5 drops the int and one padding byte.
TEST(Protocol, ShortAndForgedMessagesAreRefused) {
    MessageWriter out(kUnmountPreNotify, true);
    out.putString("sdb1").putInt(0);
    auto bytes = out.bytes();
    // Zero bytes leaves no header; ten bytes and header + 2 stop inside the header and inside the
    // string's length word; bytes.size() - 5 keeps the string but not the int.
    for (size_t cut : {size_t{0}, size_t{10}, sizeof(mach_msg_header_t) + 2, bytes.size() - 5}) {
        MessageReader in(bytes.data(), cut);
        in.getString();
        in.getInt();
        EXPECT_FALSE(in.ok()) << "cut at " << cut;
    }
    auto forged = bytes;
    uint32_t huge = 0x7fffffff; // a string length past the end
    // The length word sits right after the header; overwriting it with 0x7fffffff makes the string
    // claim more bytes than the message holds, and getString must answer nullptr instead of
    // reading past the buffer.
    std::memcpy(forged.data() + sizeof(mach_msg_header_t), &huge, sizeof huge);
    MessageReader in(forged.data(), forged.size());
    EXPECT_EQ(in.getString(), nullptr);
    EXPECT_FALSE(in.ok());
    auto noTerminator = bytes;
    // The length still says four, but the byte it points at as the terminator is no longer NUL, so
    // the string is refused even though the buffer is long enough.
    noTerminator[sizeof(mach_msg_header_t) + 4 + 4] = 'x'; // the NUL after "sdb1"
    MessageReader in2(noTerminator.data(), noTerminator.size());
    EXPECT_EQ(in2.getString(), nullptr);
}

// Every message with every field set to something other than its default.
const auto kMessages = std::make_tuple(
    UpdateClientFlags{7}, RequestMount{"sdb1"}, RequestUnmount{"sdb1", 0x80000000u},
    RequestEject{"loop3", 2}, UnmountPreNotifyAck{"sdb1", -16}, EjectPreNotifyAck{"loop3", 16},
    RequestStatus{}, RequestMountVolume{"3d1c6a0e-5b7f-4c2e-9a41-0c2b7e9d5f13", "loop3"},
    RequestVolumeUuid{"loop3"},
    DiskAppeared{"loop3p1", 0x6, "/run/q/disks/my disk", "Linux", "/devices/virtual/block/loop3",
                 42, 787000000.25, "ext4", "Ünïcode label"},
    UnmountPreNotify{"sdb1", 1}, UnmountPostNotify{"sdb1", 16, 4242}, EjectPreNotify{"sdb", 3},
    EjectPostNotify{"sdb", 6, 77}, NotificationComplete{25}, CallFailed{"sdb", 2, 13},
    DiskChanged{"sdb1", "/mnt/x", "NEW", 1, 1}, DiskWillBeChecked{"sdb1", 4, "Apple_HFS"},
    NotificationReply{kEjectPostNotify, 1}, RequestResult{-1}, StatusText{"client pid=1\n"},
    VolumeUuid{2, "3d1c6a0e-5b7f-4c2e-9a41-0c2b7e9d5f13"}, DesktopMountDone{"loop3p1", 13},
    MountThroughDesktop{"loop3p1", "/org/freedesktop/UDisks2/block_devices/loop3p1"},
    RefusedByClient{16, 4242, "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"});

// Each message is encoded, decoded as its own type, and encoded again; equal bytes show that every
// field came back. Then decodeAs of every type in kMessages is tried on the same bytes, and
// exactly one must accept. For example, UnmountPreNotify and EjectPreNotify both hold a string and
// an int, so only the message id can tell them apart.
TEST(Messages, EachRoundTripsThroughItsOwnPairAndNoOther) {
    std::apply(
        [](const auto&... message) {
            auto check = [](const auto& sent) {
                using M = std::decay_t<decltype(sent)>;
                Bytes bytes = encode(sent);
                EXPECT_EQ(bytes.size() % 4, 0u);
                auto back = decodeAs<M>(bytes);
                ASSERT_TRUE(back.has_value()) << typeid(M).name();
                EXPECT_EQ(encode(*back), bytes) << typeid(M).name();
                // Not taken for any other message, even one with the same layout.
                int takenAs = 0;
                // Each successful decode adds one to takenAs, and M's own decode is one of them,
                // so a count of 1 means no other type accepted these bytes.
                std::apply(
                    [&](const auto&... other) {
                        ((takenAs += decodeAs<std::decay_t<decltype(other)>>(bytes).has_value()),
                         ...);
                    },
                    kMessages);
                EXPECT_EQ(takenAs, 1) << typeid(M).name();
            };
            (check(message), ...);
        },
        kMessages);
    // Byte equality cannot show which field a value landed in, so a few fields are checked by
    // name: a UTF-8 label, a path with a space, a double with a fractional part and the sequence
    // number.
    auto appeared = decodeAs<DiskAppeared>(encode(std::get<DiskAppeared>(kMessages)));
    ASSERT_TRUE(appeared);
    EXPECT_EQ(appeared->fsName, "Ünïcode label");
    EXPECT_EQ(appeared->mountpoint, "/run/q/disks/my disk");
    EXPECT_EQ(appeared->timeAppeared, 787000000.25);
    EXPECT_EQ(appeared->sequenceNumber, 42u);
    auto reply = decodeAs<NotificationReply>(encode(NotificationReply{kEjectPostNotify, 1}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->notification, kEjectPostNotify);
    EXPECT_EQ(reply->status, 1u);
}

// Each case changes one thing in a valid UnmountPostNotify. With text at header + 4, "sdb1" fills
// text..text+3, its NUL is at text + 4, and text + 5 to text + 7 are padding, so text + 6 is a
// padding byte.
TEST(Messages, MalformedMessagesAreRefused) {
    Bytes good = encode(UnmountPostNotify{"sdb1", 16, 4242});
    const size_t header = sizeof(mach_msg_header_t);
    const size_t text = header + 4; // where "sdb1" starts, after its length
    auto edited = [&](size_t at, uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto lengthSetTo = [&](uint32_t length) {
        Bytes bytes = good;
        std::memcpy(bytes.data() + header, &length, sizeof length);
        return bytes;
    };
    // Four zero bytes are appended, so the extra bytes would even read as a valid int; they are
    // refused because the message does not end where its fields end.
    Bytes longer = good;
    longer.insert(longer.end(), 4, 0);
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"a header only", Bytes(good.begin(), good.begin() + header)},
        {"the last field cut", Bytes(good.begin(), good.end() - 1)},
        {"a field too many", longer},
        {"a string without its NUL", edited(text + 4, 'x')},
        {"a NUL inside the string", edited(text + 1, 0)},
        {"padding that is not zero", edited(text + 6, 1)},
        {"a string length past the end", lengthSetTo(0x7fffffff)},
        {"a string longer than any allowed", lengthSetTo(kMaxString + 1)},
        {"a shorter string length", lengthSetTo(3)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decodeAs<UnmountPostNotify>(c.bytes)) << c.what;

    // Writing does not refuse an oversized string: it truncates it to kMaxString, so the decode
    // succeeds with exactly kMaxString characters. Reading, by contrast, refuses a length word of
    // kMaxString + 1.
    Bytes long_ = encode(StatusText{std::string(kMaxString + 100, 'a')});
    auto cut = decodeAs<StatusText>(long_);
    ASSERT_TRUE(cut) << "a string longer than allowed is cut when written";
    EXPECT_EQ(cut->text.size(), kMaxString);

    Bytes reply = encode(NotificationReply{kDiskAppearedComplete, 0});
    EXPECT_FALSE(decodeAs<NotificationReply>(encode(RequestResult{0})))
        << "a reply's id is that of a notification plus the offset";
    EXPECT_TRUE(decodeAs<NotificationReply>(reply));
}
