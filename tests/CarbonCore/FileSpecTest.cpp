// SPDX-License-Identifier: Apache-2.0
// FSSpecs of real files: volume numbers, directory ids, Str63 names (shortened and cut at a
// character boundary) found again by FSpMakeFSRef, and an ext4 loop volume of our own.
#include "FileRefSupport.h"

#include <TestSupport/TestSupport.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace carboncoretest;
namespace fs = std::filesystem;

// The checks read FSSpec's packed fields as values (unary +): a reference to one would be
// misaligned.
namespace {

// Asks FSGetCatalogInfo for no catalog fields, so only the FSSpec output is filled; on failure the
// test is marked failed but the zeroed spec is still returned.
FSSpec specOf(const FSRef& ref) {
    FSSpec fileSpec{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &fileSpec, nullptr), noErr);
    return fileSpec;
}

// A Str63 is length-prefixed: byte 0 holds the length and the characters follow with no
// terminating NUL.
std::string nameOf(const FSSpec& fileSpec) {
    return std::string(reinterpret_cast<const char*>(fileSpec.name + 1), fileSpec.name[0]);
}

// Builds a spec by hand for the error cases, writing the name as a Pascal string with its length
// byte first; callers pass names well under 63 bytes.
FSSpec makeSpec(FSVolumeRefNum volume, SInt32 parID, const std::string& name) {
    FSSpec fileSpec{};
    fileSpec.vRefNum = volume;
    fileSpec.parID = parID;
    fileSpec.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(fileSpec.name + 1, name.data(), name.size());
    return fileSpec;
}

// lstat reports a symlink's own inode, and 0 stands for a failed stat.
uint64_t inodeOf(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Checks only structure: the lead byte's high bits give the length (0xC3 is 110xxxxx, so 2 bytes)
// and every following byte must be 10xxxxxx.
bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // Length 0 means a stray continuation byte or an invalid lead byte; running past the end
        // means the name was cut inside a character, the case this test is after.
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += length;
    }
    return true;
}

} // namespace

TEST(FileSpec, RecordIsPackedAsTheMacLaysItOut) {
    // 70 bytes is 2 for vRefNum, 4 for parID and 64 for the Str63 (length byte plus 63), with no
    // padding after the two-byte vRefNum, which the offsets 2 and 6 confirm.
    static_assert(sizeof(FSSpec) == 70 && sizeof(FSRef) == 80);
    EXPECT_EQ(offsetof(FSSpec, parID), 2u);
    EXPECT_EQ(offsetof(FSSpec, name), 6u);
}

TEST(FileSpec, RoundTripsNamesShortAndLong) {
    testsupport::TempDir dir("carboncore");
    fs::create_directory(dir.file("sub"));
    // At 101 bytes it is over the 63-byte limit, so it must be shortened.
    std::string longName = std::string(96, 'l') + ".text"; // 101 bytes
    // Two-byte characters placed so that the cut falls inside one.
    std::string accented;
    // The leading 'x' puts each two-byte character at an odd offset (81 bytes in all), so a cut at
    // an even length such as 62 would split one.
    accented += 'x';
    for (int i = 0; i < 40; ++i)
        accented += "\xc3\xa9";
    // 63 bytes is exactly the limit and is kept whole; the last two names must be shortened.
    std::string names[] = {"short.txt", std::string(63, 'm'), longName, accented};
    std::string sub = fs::canonical(dir.file("sub")).string();
    for (const std::string& name : names) {
        std::ofstream(dir.file("sub/" + name)) << "x";
        FSRef ref = refOf(dir.file("sub/" + name));
        FSSpec fileSpec = specOf(ref);
        std::string specName = nameOf(fileSpec);
        EXPECT_LT(+fileSpec.vRefNum, 0);
        // Directory ids are inode numbers: the spec's parent id must equal the inode of sub.
        EXPECT_EQ(static_cast<uint64_t>(+fileSpec.parID),
                  fs::status(dir.file("sub")).type() == fs::file_type::directory
                      ? inodeOf(dir.file("sub"))
                      : 0);
        EXPECT_LE(specName.size(), 63u);
        EXPECT_TRUE(isUtf8(specName)) << specName;
        // Short names come through unchanged; long ones carry a '#' and keep their first five
        // bytes, and longName also keeps its extension.
        if (name.size() <= 63) {
            EXPECT_EQ(specName, name);
        } else {
            EXPECT_NE(specName.find('#'), std::string::npos) << specName;
            EXPECT_EQ(specName.substr(0, 5), name.substr(0, 5));
        }
        if (name == longName) {
            EXPECT_EQ(specName.substr(specName.size() - 5), ".text");
        }

        FSRef again{};
        // Even a shortened name must lead back to the file's full name in sub.
        ASSERT_EQ(FSpMakeFSRef(&fileSpec, &again), noErr) << specName;
        EXPECT_EQ(pathOf(again), sub + "/" + name);
    }
}

TEST(FileSpec, VolumeNumberIsStableAndDirectoryIdsFindTheirDirectories) {
    testsupport::TempDir dir("carboncore");
    fs::create_directories(dir.file("a/b"));
    std::ofstream(dir.file("a/b/f")) << "x";
    FSSpec inner = specOf(refOf(dir.file("a/b/f")));
    FSSpec outer = specOf(refOf(dir.file("a/b")));
    EXPECT_EQ(+inner.vRefNum, +outer.vRefNum);
    // The file's parent is b and the directory's parent is a, so the ids differ while the volume
    // is the same.
    EXPECT_NE(+inner.parID, +outer.parID);
    // The directory's own FSSpec leads, through its id, back to the file in it.
    FSRef dirRef{};
    ASSERT_EQ(FSpMakeFSRef(&outer, &dirRef), noErr);
    FSRef file{};
    ASSERT_EQ(FSpMakeFSRef(&inner, &file), noErr);
    EXPECT_EQ(pathOf(file), fs::canonical(dir.file("a/b/f")).string());

    // The root volume: its root is directory 2, and the root itself has parent 1.
    FSSpec rootSpec = specOf(refOf("/"));
    EXPECT_EQ(+rootSpec.parID, fsRtParID);
    EXPECT_EQ(nameOf(rootSpec), "/");
    FSRef rootAgain{};
    ASSERT_EQ(FSpMakeFSRef(&rootSpec, &rootAgain), noErr);
    EXPECT_EQ(pathOf(rootAgain), "/");
    if (fs::exists("/etc")) {
        FSSpec etc = specOf(refOf("/etc"));
        // /etc may be on another mount, so its parent id is only checked when it shares the root's
        // volume.
        if (etc.vRefNum == rootSpec.vRefNum) {
            EXPECT_EQ(+etc.parID, fsRtDirID);
        }
    }

    // Each case gives one error: a volume number with no mount, a directory id no directory has, a
    // missing name, a slash inside a name, and a name under fsRtParID that is not the volume's.
    struct Case {
        FSSpec fileSpec;
        OSErr status;
    } cases[] = {
        {makeSpec(-32000, fsRtDirID, "x"), nsvErr},
        {makeSpec(inner.vRefNum, 0x7ffffff0, "x"), dirNFErr},
        {makeSpec(inner.vRefNum, inner.parID, "missing"), fnfErr},
        {makeSpec(inner.vRefNum, inner.parID, "a/b"), bdNamErr},
        {makeSpec(inner.vRefNum, fsRtParID, "not-the-volume"), fnfErr},
    };
    for (const auto& c : cases) {
        FSRef ref{};
        EXPECT_EQ(FSpMakeFSRef(&c.fileSpec, &ref), c.status) << nameOf(c.fileSpec);
    }
    EXPECT_EQ(FSpMakeFSRef(nullptr, &file), paramErr);
}

// A volume of our own: its root is directory 2, its number stays while it is mounted, and a
// file moved on it is found both by handle and without the capability.
TEST(FileSpec, Ext4LoopVolume) {
    SKIP_UNLESS_ROOT("mounting an ext4 loop volume");
    SKIP_UNLESS_LOOP_DEVICES();
    testsupport::TempDir dir("carboncore-ext4");
    std::string image = dir.file("volume.img");
    // 16 << 20 is a 16 MiB image.
    ASSERT_TRUE(testsupport::createImage(image, 16 << 20));
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();
    std::string mkfs = "mkfs.ext4 -q -F " + loop.path() + " >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 is missing or failed";
    // Canonical, so it compares equal to the paths pathOf returns.
    std::string mountPoint = fs::canonical(dir.path()).string() + "/mnt";
    fs::create_directory(mountPoint);
    ASSERT_EQ(::mount(loop.path().c_str(), mountPoint.c_str(), "ext4", 0, nullptr), 0)
        << std::strerror(errno);
    // The detaching unmount runs even when an ASSERT returns early; after the explicit unmount
    // below it has nothing left to do.
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    fs::create_directories(mountPoint + "/dir/deeper");
    std::ofstream(mountPoint + "/file") << "x";
    FSRef ref = refOf(mountPoint + "/file");
    FSSpec fileSpec = specOf(ref);
    // A file at the volume's root has parent fsRtDirID, not the inode of the mount point's
    // directory.
    EXPECT_EQ(+fileSpec.parID, fsRtDirID);
    EXPECT_LT(+fileSpec.vRefNum, 0);
    EXPECT_EQ(+specOf(refOf(mountPoint + "/dir")).vRefNum, +fileSpec.vRefNum);
    FSSpec volumeRoot = specOf(refOf(mountPoint));
    EXPECT_EQ(+volumeRoot.parID, fsRtParID);
    // The volume's root is named by the last part of its mount point.
    EXPECT_EQ(nameOf(volumeRoot), "mnt");
    EXPECT_EQ(+volumeRoot.vRefNum, +fileSpec.vRefNum);

    fs::rename(mountPoint + "/file", mountPoint + "/dir/deeper/moved");
    EXPECT_EQ(pathOf(ref), mountPoint + "/dir/deeper/moved");
    fs::rename(mountPoint + "/dir/deeper/moved", mountPoint + "/dir/again");
    // As root the first lookup can go by handle; the child here must use the remembered path and
    // the search.
    EXPECT_EQ(withoutHandleCapability([&] { return pathOf(ref); }), mountPoint + "/dir/again");
    EXPECT_EQ(+specOf(refOf(mountPoint + "/dir/again")).vRefNum, +fileSpec.vRefNum);

    // A reference from a process that knew the path, resolved by one that never did and may
    // not open by handle: the search from the volume's root finds it.
    std::ofstream(mountPoint + "/dir/stranger") << "x";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child alone ever learned the path; the parent reaps it with wait after reading the
    // reference.
    if (::fork() == 0) {
        FSRef made = refOf(mountPoint + "/dir/stranger");
        ssize_t ignored = ::write(fds[1], &made, sizeof made);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    FSRef stranger{};
    ASSERT_EQ(::read(fds[0], &stranger, sizeof stranger), static_cast<ssize_t>(sizeof stranger));
    ::close(fds[0]);
    ::wait(nullptr);
    fs::rename(mountPoint + "/dir/stranger", mountPoint + "/dir/deeper/found");
    EXPECT_EQ(withoutHandleCapability([&] { return pathOf(stranger); }),
              mountPoint + "/dir/deeper/found");

    // Once unmounted, both the FSRef and the FSSpec report nsvErr, since the volume they recorded
    // is gone.
    ASSERT_EQ(::umount2(mountPoint.c_str(), 0), 0) << std::strerror(errno);
    EXPECT_EQ(pathOf(ref), "error " + std::to_string(nsvErr));
    FSRef none{};
    EXPECT_EQ(FSpMakeFSRef(&fileSpec, &none), nsvErr);
}
