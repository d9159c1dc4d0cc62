// SPDX-License-Identifier: Apache-2.0
// Directory listings: every entry with its kind and listed inode, a visit that stops, and the
// kernel's records refused where they do not hold together.
#include <Linux/Directory.h>

#include <TestSupport/TestSupport.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace linuxsys;
namespace fs = std::filesystem;

namespace {

// One getdents64 record: inode, offset, length, kind, the name and its NUL, padded to 8 bytes;
// its length field says lengthField instead when one is given.
void appendRecord(std::vector<char>& out, const std::string& name, unsigned char type,
                  uint64_t inode, int lengthField = -1) {
    // A getdents64 header is 19 bytes (8 inode, 8 offset, 2 length, 1 kind); with the name and its
    // NUL the sum is rounded up to a multiple of 8, so "first" takes 19 + 5 + 1 = 25, padded to
    // 32.
    size_t length = (19 + name.size() + 1 + 7) & ~size_t{7};
    size_t at = out.size();
    out.resize(at + length);
    std::memcpy(out.data() + at, &inode, sizeof inode);
    // An override lets the length field disagree with the bytes actually written, which the
    // bad-record cases depend on; the offset field at byte 8 stays zero.
    auto field = static_cast<uint16_t>(lengthField >= 0 ? lengthField : length);
    std::memcpy(out.data() + at + 16, &field, sizeof field);
    out[at + 18] = static_cast<char>(type);
    std::memcpy(out.data() + at + 19, name.c_str(), name.size() + 1);
}

// Collects every name the parser hands out, keeping on to the end, and reports through whole
// whether the parser accepted the whole buffer.
std::vector<std::string> namesIn(const std::vector<char>& records, bool* whole) {
    std::vector<std::string> names;
    *whole = directoryRecords(records.data(), records.size(), [&](const auto& entry) {
        names.emplace_back(entry.name);
        return true;
    });
    return names;
}

} // namespace

TEST(Directory, ScanShowsEveryEntryWithItsKindAndInode) {
    testsupport::TempDir dir("directory");
    fs::create_directory(dir.file("sub"));
    std::ofstream(dir.file("file")) << "x";
    fs::create_symlink("file", dir.file("link"));
    std::map<std::string, std::pair<unsigned char, uint64_t>> expected;
    for (const auto& [name, type] :
         {std::pair{"sub", DT_DIR}, {"file", DT_REG}, {"link", DT_LNK}}) {
        struct stat status;
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &status), 0);
        expected[name] = {static_cast<unsigned char>(type), status.st_ino};
    }

    UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::map<std::string, std::pair<unsigned char, uint64_t>> seen;
    EXPECT_EQ(scanDirectory(fd.get(),
                            [&](const DirectoryEntryView& entry) {
                                // The view's name ends where a NUL sits in the buffer, so it can
                                // be passed on as a C string.
                                EXPECT_EQ(entry.name.data()[entry.name.size()], '\0');
                                seen[std::string(entry.name)] = {entry.type, entry.inode};
                                return true;
                            }),
              0);
    // Three entries are expected and compared whole, so "." and ".." must not be passed to the
    // visitor.
    EXPECT_EQ(seen, expected);

    // A visitor that stops sees one entry; the list form sees them all.
    UniqueFd again(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int visits = 0;
    // The visitor returns false on its first call, stopping the scan; a stop is still a result of
    // 0, not an error.
    EXPECT_EQ(scanDirectory(again.get(), [&](const DirectoryEntryView&) { return ++visits < 1; }),
              0);
    EXPECT_EQ(visits, 1);
    // The descriptor is opened inline and its ownership goes to readDirectory.
    auto listed = readDirectory(UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), expected.size());

    UniqueFd file(::open(dir.file("file").c_str(), O_RDONLY | O_CLOEXEC));
    // Failures come back as a negative errno rather than through the visitor.
    EXPECT_EQ(scanDirectory(file.get(), [](const DirectoryEntryView&) { return true; }), -ENOTDIR);
}

TEST(Directory, RecordsThatDoNotHoldTogetherEndTheListing) {
    struct Case {
        const char* what;
        int lengthField;  // of the second record, when not its own length
        std::string name; // of the second record
        bool whole;
        std::vector<std::string> names;
    } cases[] = {
        {"well formed", -1, "second", true, {"first", "second"}},
        {"shorter than its header", 12, "second", false, {"first"}},
        {"running past the buffer", 200, "second", false, {"first"}},
        {"a name without its NUL", 24, "second", false, {"first"}},
        {"an empty name", -1, "", false, {"first"}},
        {"a name with a slash", -1, "a/b", false, {"first"}},
        {"dot and dot-dot left out", -1, "..", true, {"first"}},
    };
    // Both records take 32 bytes, so the buffer is 64: 200 reaches past it, 12 is under the
    // 19-byte header, and 24 cuts off the NUL that "second" needs at byte 25.
    for (const auto& c : cases) {
        std::vector<char> records;
        appendRecord(records, "first", DT_REG, 12);
        appendRecord(records, c.name, DT_DIR, 13, c.lengthField);
        bool whole = false;
        EXPECT_EQ(namesIn(records, &whole), c.names) << c.what;
        EXPECT_EQ(whole, c.whole) << c.what;
    }
    bool whole = false;
    // An empty buffer yields no names and still counts as whole.
    EXPECT_TRUE(namesIn({}, &whole).empty());
    EXPECT_TRUE(whole);
}
