// SPDX-License-Identifier: Apache-2.0
// Alias records on real files: made, resolved after a rename and a move (the record rewritten
// in place), a file taking the old path, a volume mounted elsewhere, the information strings,
// and records that do not hold together.
#include "FileRefSupport.h"

#include <CarbonCore/Aliases.h>
#include <TestSupport/TestSupport.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using namespace carboncoretest;
namespace fs = std::filesystem;

namespace {

void touch(const std::string& path, const char* text = "x") {
    std::ofstream(path) << text;
}

// A record held in a block of exactly its own length, as a record read from a file is.
class Record {
  public:
    explicit Record(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        pointer_ = reinterpret_cast<AliasPtr>(bytes_.data());
    }
    static Record madeFor(const FSRef& target, const FSRef* fromFile = nullptr) {
        AliasHandle alias = nullptr;
        EXPECT_EQ(FSNewAlias(fromFile, &target, &alias), noErr);
        if (!alias) return Record({});
        auto* start = reinterpret_cast<uint8_t*>(*alias);
        Record made(std::vector<uint8_t>(start, start + (*alias)->aliasSize));
        EXPECT_EQ(static_cast<size_t>(GetHandleSize(reinterpret_cast<Handle>(alias))),
                  made.bytes_.size());
        DisposeHandle(reinterpret_cast<Handle>(alias));
        return made;
    }
    AliasHandle handle() { return &pointer_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

    // The resolved path and whether the record changed, or "error <status>".
    std::pair<std::string, bool> resolve(const FSRef* fromFile = nullptr) {
        FSRef target{};
        Boolean changed = false;
        OSErr status = FSResolveAliasWithMountFlags(fromFile, handle(), &target, &changed, 0);
        if (status != noErr) return {"error " + std::to_string(status), changed};
        return {pathOf(target), changed};
    }
    std::string info(AliasInfoType index) {
        Str63 text{};
        OSErr status = GetAliasInfo(handle(), index, text);
        if (status != noErr) return "error " + std::to_string(status);
        return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
    }

  private:
    std::vector<uint8_t> bytes_;
    AliasPtr pointer_ = nullptr;
};

std::string canonical(const std::string& path) {
    return fs::canonical(path).string();
}

} // namespace

TEST(Alias, RenamedAndMovedIsFoundAndTheRecordRewrittenInPlace) {
    testsupport::TempDir dir("alias");
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b/c"));
    std::string root = canonical(dir.path().string());
    touch(dir.file("a/file"));
    Record alias = Record::madeFor(refOf(dir.file("a/file")));
    ASSERT_FALSE(alias.bytes().empty());
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/a/file", false));
    const std::vector<uint8_t> made = alias.bytes();

    fs::rename(dir.file("a/file"), dir.file("b/c/moved-and-renamed"));
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/b/c/moved-and-renamed", true));
    EXPECT_EQ(alias.bytes().size(), made.size());
    EXPECT_NE(alias.bytes(), made);
    EXPECT_EQ(alias.info(asiAliasName), "moved-and-renamed");
    EXPECT_EQ(alias.info(asiParentName), "c");
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/b/c/moved-and-renamed", false));

    // Another process, without open_by_handle_at and with only the record to go on.
    std::vector<uint8_t> before = alias.bytes();
    fs::rename(dir.file("b/c/moved-and-renamed"), dir.file("a/back"));
    EXPECT_EQ(withoutHandleCapability([&] { return alias.resolve().first; }), root + "/a/back");
    EXPECT_EQ(alias.bytes(), before); // the child's rewrite stayed in the child

    fs::remove(dir.file("a/back"));
    EXPECT_EQ(alias.resolve().first, "error " + std::to_string(fnfErr));
}

// The file that moved is the one the alias was made for; a file at the old path stands in only
// once the original is gone (as a document saved by writing a new file over the old name).
TEST(Alias, MovedFileWinsOverANewFileAtTheOldPath) {
    testsupport::TempDir dir("alias");
    fs::create_directories(dir.file("elsewhere"));
    std::string root = canonical(dir.path().string());
    touch(dir.file("file"));
    Record alias = Record::madeFor(refOf(dir.file("file")));

    Record untouched(alias.bytes());
    fs::rename(dir.file("file"), dir.file("elsewhere/file"));
    touch(dir.file("file"), "new");
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/elsewhere/file", true));

    // The original gone: a record that still names the old path takes the file there; the
    // record rewritten to the moved path has nothing left to find.
    fs::remove(dir.file("elsewhere/file"));
    EXPECT_EQ(untouched.resolve(), std::make_pair(root + "/file", true));
    EXPECT_EQ(untouched.resolve(), std::make_pair(root + "/file", false));
    EXPECT_EQ(alias.resolve().first, "error " + std::to_string(fnfErr));
}

// A file at its recorded path is known by its handle alone; its directory is checked the same
// way, so a directory put in the place of the recorded one (the old one renamed, a new one made
// and the file moved into it) is still seen, and the record takes it.
TEST(Alias, AReplacedParentDirectoryIsSeenWhenTheFileIsWhereItWas) {
    testsupport::TempDir dir("alias");
    fs::create_directories(dir.file("docs"));
    std::string root = canonical(dir.path().string());
    touch(dir.file("docs/file"));
    Record alias = Record::madeFor(refOf(dir.file("docs/file")));
    constexpr size_t kParentAt = 94; // the parent's FSRef in the record (Aliases.h)
    auto recordedParent = [&] {
        return std::vector<uint8_t>(alias.bytes().begin() + kParentAt,
                                    alias.bytes().begin() + kParentAt + sizeof(FSRef));
    };
    auto bytesOf = [](const FSRef& ref) {
        return std::vector<uint8_t>(ref.hidden, ref.hidden + sizeof ref.hidden);
    };
    EXPECT_EQ(recordedParent(), bytesOf(refOf(dir.file("docs"))));

    fs::rename(dir.file("docs"), dir.file("docs.old"));
    fs::create_directory(dir.file("docs"));
    fs::rename(dir.file("docs.old/file"), dir.file("docs/file"));
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/docs/file", true));
    EXPECT_EQ(recordedParent(), bytesOf(refOf(dir.file("docs"))));
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/docs/file", false));
}

TEST(Alias, RelativePathFromTheStartingPointComesFirst) {
    testsupport::TempDir dir("alias");
    fs::create_directories(dir.file("project/docs"));
    std::string root = canonical(dir.path().string());
    touch(dir.file("project/docs/target"));
    FSRef project = refOf(dir.file("project"));
    Record alias = Record::madeFor(refOf(dir.file("project/docs/target")), &project);

    // The whole tree copied: the copy's target is found through the copy's starting point.
    fs::copy(dir.file("project"), dir.file("copy"), fs::copy_options::recursive);
    FSRef copy = refOf(dir.file("copy"));
    // The copy's target is another file than the recorded one, so by identity the original
    // wins; without the original the relative path leads into the copy.
    Record copied(alias.bytes());
    EXPECT_EQ(alias.resolve(&copy).first, root + "/project/docs/target");
    fs::remove_all(dir.file("project"));
    EXPECT_EQ(copied.resolve(&copy), std::make_pair(root + "/copy/docs/target", true));
}

TEST(Alias, UpdateThatDoesNotFitLeavesTheRecord) {
    testsupport::TempDir dir("alias");
    std::string root = canonical(dir.path().string());
    touch(dir.file("f"));
    Record made = Record::madeFor(refOf(dir.file("f")));
    // The same record without its room to grow: the zero padding is cut off.
    std::vector<uint8_t> tight(made.bytes().begin(), made.bytes().end() - kAliasRoomToGrow);
    auto size = static_cast<unsigned short>(tight.size());
    std::memcpy(tight.data() + 4, &size, sizeof size);
    Record alias(tight);
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/f", false));

    std::string longer = "f" + std::string(60, 'x');
    fs::rename(dir.file("f"), dir.file(longer));
    EXPECT_EQ(alias.resolve(), std::make_pair(root + "/" + longer, false));
    EXPECT_EQ(alias.bytes(), tight);
}

TEST(Alias, InformationStrings) {
    testsupport::TempDir dir("alias");
    fs::create_directories(dir.file("one/two"));
    touch(dir.file("one/two/leaf"));
    Record alias = Record::madeFor(refOf(dir.file("one/two/leaf")));
    std::vector<std::string> chain;
    for (fs::path at = canonical(dir.file("one/two/leaf")); at.has_relative_path();
         at = at.parent_path())
        chain.push_back(at.filename().string());
    EXPECT_EQ(alias.info(asiAliasName), "leaf");
    EXPECT_EQ(alias.info(asiParentName), "two");
    EXPECT_EQ(alias.info(2), "one");
    EXPECT_EQ(alias.info(asiZoneName), "");
    EXPECT_EQ(alias.info(asiServerName), "");
    EXPECT_FALSE(alias.info(asiVolumeName).empty());
    EXPECT_EQ(alias.info(200), ""); // above the volume's root
    EXPECT_EQ(alias.info(-4), "error " + std::to_string(paramErr));
}

// An ext4 volume with a label: its name, and the alias found after the volume went and came
// back at another mount point.
TEST(Alias, VolumeFoundByItsUuidAtAnotherMountPoint) {
    SKIP_UNLESS_ROOT("mounting an ext4 loop volume");
    SKIP_UNLESS_LOOP_DEVICES();
    testsupport::TempDir dir("alias-ext4");
    std::string image = dir.file("volume.img");
    ASSERT_TRUE(testsupport::createImage(image, 16 << 20));
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();
    std::string mkfs = "mkfs.ext4 -q -F -L AliasVol " + loop.path() + " >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 is missing or failed";
    std::string first = canonical(dir.path().string()) + "/first";
    std::string second = canonical(dir.path().string()) + "/second";
    fs::create_directory(first);
    fs::create_directory(second);
    ASSERT_EQ(::mount(loop.path().c_str(), first.c_str(), "ext4", 0, nullptr), 0);
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmountFirst{first}, unmountSecond{second};

    fs::create_directories(first + "/docs");
    touch(first + "/docs/file");
    Record alias = Record::madeFor(refOf(first + "/docs/file"));
    EXPECT_EQ(alias.info(asiVolumeName), "AliasVol");
    EXPECT_EQ(alias.info(asiParentName), "docs");
    EXPECT_EQ(alias.info(2), "");
    // A process that may not read the block device sees no UUID: the mount the record was
    // made through still counts, by source and type, and the record keeps its UUID.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_EQ(withoutCapabilities({},
                                  [&] {
                                      if (::setresuid(65534, 65534, 65534) != 0)
                                          return std::string("setuid failed");
                                      auto [path, changed] = alias.resolve();
                                      return path + (changed ? " changed" : "");
                                  }),
              first + "/docs/file");

    ASSERT_EQ(::umount2(first.c_str(), 0), 0);
    EXPECT_EQ(alias.resolve().first, "error " + std::to_string(nsvErr));
    ASSERT_EQ(::mount(loop.path().c_str(), second.c_str(), "ext4", 0, nullptr), 0);
    EXPECT_EQ(alias.resolve(), std::make_pair(second + "/docs/file", true));
    EXPECT_EQ(alias.resolve(), std::make_pair(second + "/docs/file", false));
}

// Records from outside, cut short or with fields that run past aliasSize: paramErr, and the
// reader never looks past the block (the sanitize build checks).
TEST(Alias, RecordsThatDoNotHoldTogether) {
    testsupport::TempDir dir("alias");
    touch(dir.file("f"));
    const std::vector<uint8_t> valid = Record::madeFor(refOf(dir.file("f"))).bytes();
    auto withSize = [](std::vector<uint8_t> bytes, size_t size) {
        auto field = static_cast<unsigned short>(size);
        bytes.resize(std::max<size_t>(size, sizeof(AliasRecord)));
        std::memcpy(bytes.data() + 4, &field, sizeof field);
        return bytes;
    };
    auto check = [](std::vector<uint8_t> bytes, const std::string& what) {
        Record record(std::move(bytes));
        EXPECT_EQ(record.resolve().first, "error " + std::to_string(paramErr)) << what;
        EXPECT_EQ(record.info(asiAliasName), "error " + std::to_string(paramErr)) << what;
    };
    // Every length short of the variable fields' end, each in a block of exactly that length.
    for (size_t size = 0; size < 200; ++size)
        check(withSize(valid, size), "cut to " + std::to_string(size));

    auto corrupt = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = valid;
        bytes[at] = value;
        return bytes;
    };
    check(corrupt(6, 0), "magic");
    check(corrupt(10, 2), "version");
    check(corrupt(12, 1), "relative path flag without one");
    check(corrupt(174, 0xff), "first text length past the end");
    check(corrupt(175, 0xff), "first text length past the end");
    std::vector<uint8_t> emptyFsRef = valid;
    std::fill(emptyFsRef.begin() + 14, emptyFsRef.begin() + 94, 0);
    check(emptyFsRef, "target identity not a reference");

    Str63 text;
    EXPECT_EQ(GetAliasInfo(nullptr, 0, text), paramErr);
    FSRef target;
    Boolean changed;
    EXPECT_EQ(FSResolveAliasWithMountFlags(nullptr, nullptr, &target, &changed, 0), paramErr);
    AliasHandle made = nullptr;
    FSRef foreign{};
    EXPECT_EQ(FSNewAlias(nullptr, &foreign, &made), paramErr);
    EXPECT_EQ(made, nullptr);
}
