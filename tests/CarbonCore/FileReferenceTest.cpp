// SPDX-License-Identifier: Apache-2.0
// FSPathMakeRef and FSRefMakePath on real files: round trips, errors, and finding a file again
// after a rename or a move, with and without open_by_handle_at.
#include "FileRefSupport.h"

#include <TestSupport/TestSupport.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace carboncoretest;
namespace fs = std::filesystem;

namespace {

void touch(const std::string& path, const char* text = "x") {
    std::ofstream(path) << text;
}

std::string canonical(const std::string& path) {
    return fs::canonical(path).string();
}

} // namespace

TEST(FileReference, PathRoundTripAndDirectoryFlag) {
    testsupport::TempDir dir("carboncore");
    touch(dir.file("plain"));
    fs::create_directory(dir.file("sub"));
    std::string root = canonical(dir.path().string());

    Boolean isDirectory = true;
    FSRef ref{};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.file("plain").c_str()), &ref,
                            &isDirectory),
              noErr);
    EXPECT_FALSE(isDirectory);
    EXPECT_EQ(pathOf(ref), root + "/plain");
    ASSERT_EQ(
        FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.file("sub/").c_str()), &ref, &isDirectory),
        noErr);
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(pathOf(ref), root + "/sub");
    EXPECT_EQ(pathOf(refOf("/")), "/");

    // A relative path is made absolute, with its directory's links resolved.
    fs::create_directory_symlink(dir.file("sub"), dir.file("link"));
    touch(dir.file("sub/inner"));
    std::string cwd = fs::current_path();
    fs::current_path(dir.file("link"));
    FSRef relative = refOf("inner");
    fs::current_path(cwd);
    EXPECT_EQ(pathOf(relative), root + "/sub/inner");
}

TEST(FileReference, ErrorsOfPathsAndRecords) {
    testsupport::TempDir dir("carboncore");
    touch(dir.file("file"));
    struct Case {
        std::string path;
        OSStatus status;
    } cases[] = {
        {dir.file("missing"), fnfErr},
        {dir.file("missing/below"), fnfErr},
        {dir.file("file/below"), dirNFErr},
        {"", fnfErr},
        {dir.file(std::string(300, 'n')), bdNamErr},
    };
    for (const auto& c : cases) {
        FSRef ref{};
        std::memset(&ref, 0x5a, sizeof ref);
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(c.path.c_str()), &ref, nullptr),
                  c.status)
            << c.path;
    }
    FSRef ref{};
    EXPECT_EQ(FSPathMakeRef(nullptr, &ref, nullptr), paramErr);
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/"), nullptr, nullptr), paramErr);

    // A record this system did not make, and a buffer too small for the path and its NUL.
    FSRef garbage;
    std::memset(&garbage, 0x5a, sizeof garbage);
    UInt8 buffer[8];
    EXPECT_EQ(FSRefMakePath(&garbage, buffer, sizeof buffer), paramErr);
    FSRef file = refOf(dir.file("file"));
    std::string path = canonical(dir.file("file"));
    std::string room(path.size(), '\0');
    EXPECT_EQ(FSRefMakePath(&file, reinterpret_cast<UInt8*>(room.data()),
                            static_cast<UInt32>(path.size())),
              buffersTooSmall);
    std::string exact(path.size() + 1, '\0');
    EXPECT_EQ(FSRefMakePath(&file, reinterpret_cast<UInt8*>(exact.data()),
                            static_cast<UInt32>(exact.size())),
              noErr);
}

// Both ways of finding a file: open_by_handle_at (root here), and the remembered path with
// the bounded search (in a child without CAP_DAC_READ_SEARCH).
class MovedFile : public ::testing::TestWithParam<bool> {
  protected:
    std::string resolve(const FSRef& ref) {
        if (!GetParam()) return pathOf(ref);
        return withoutHandleCapability([&] { return pathOf(ref); });
    }
    void SetUp() override {
        if (!GetParam()) SKIP_UNLESS_ROOT("open_by_handle_at needs CAP_DAC_READ_SEARCH");
    }
};

TEST_P(MovedFile, RenamedAndMovedIsFoundAtItsNewPath) {
    testsupport::TempDir dir("carboncore");
    fs::create_directories(dir.file("a/deep"));
    fs::create_directories(dir.file("b/c"));
    std::string root = canonical(dir.path().string());
    touch(dir.file("a/file"));
    FSRef ref = refOf(dir.file("a/file"));

    fs::rename(dir.file("a/file"), dir.file("a/renamed"));
    EXPECT_EQ(resolve(ref), root + "/a/renamed");
    fs::rename(dir.file("a/renamed"), dir.file("b/c/moved"));
    EXPECT_EQ(resolve(ref), root + "/b/c/moved");

    // A new file at the old path is another file: the moved one is still the answer.
    fs::rename(dir.file("b/c/moved"), dir.file("a/deep/again"));
    touch(dir.file("a/file"), "new");
    touch(dir.file("b/c/moved"), "new");
    EXPECT_EQ(resolve(ref), root + "/a/deep/again");
}

TEST_P(MovedFile, DeletedFileIsGoneEvenWhenItsPathIsTakenAgain) {
    testsupport::TempDir dir("carboncore");
    touch(dir.file("file"));
    FSRef ref = refOf(dir.file("file"));
    fs::remove(dir.file("file"));
    EXPECT_EQ(resolve(ref), "error " + std::to_string(fnfErr));
    // Made again at the same path (it may even get the same inode back): not the same file.
    touch(dir.file("file"), "other");
    EXPECT_EQ(resolve(ref), "error " + std::to_string(fnfErr));
}

TEST_P(MovedFile, MovedDirectoryIsFound) {
    testsupport::TempDir dir("carboncore");
    fs::create_directories(dir.file("a/tree"));
    fs::create_directories(dir.file("b"));
    std::string root = canonical(dir.path().string());
    FSRef ref = refOf(dir.file("a/tree"));
    fs::rename(dir.file("a/tree"), dir.file("b/tree2"));
    EXPECT_EQ(resolve(ref), root + "/b/tree2");
}

INSTANTIATE_TEST_SUITE_P(CarbonCore, MovedFile, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "WithoutHandleCapability" : "ByHandle";
                         });

// A reference made by another process: this one never knew the file's path, so only the
// handle can lead to it.
TEST(FileReference, ReferenceFromAnotherProcessIsFoundByHandle) {
    SKIP_UNLESS_ROOT("open_by_handle_at needs CAP_DAC_READ_SEARCH");
    testsupport::TempDir dir("carboncore");
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    touch(dir.file("a/file"));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        FSRef made{};
        FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.file("a/file").c_str()), &made, nullptr);
        ssize_t ignored = ::write(fds[1], &made, sizeof made);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    FSRef ref{};
    ASSERT_EQ(::read(fds[0], &ref, sizeof ref), static_cast<ssize_t>(sizeof ref));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    fs::rename(dir.file("a/file"), dir.file("b/moved"));
    EXPECT_EQ(pathOf(ref), canonical(dir.file("b/moved")));
}
