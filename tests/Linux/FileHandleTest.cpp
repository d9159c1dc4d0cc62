// SPDX-License-Identifier: Apache-2.0
// File handles: taken through a path, opened again after the file moved, stale once it is gone.
#include <Linux/FileHandle.h>

#include <TestSupport/TestSupport.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace linuxsys;
namespace fs = std::filesystem;

TEST(FileHandle, OpensTheMovedFileAndIsStaleOnceItIsGone) {
    SKIP_UNLESS_ROOT("open_by_handle_at needs CAP_DAC_READ_SEARCH");
    testsupport::TempDir dir("filehandle");
    std::ofstream(dir.file("file")) << "x";
    auto handle = handleOfPath(dir.file("file"));
    // A file system without file handle support gives no handle, so the test is skipped rather
    // than failed.
    if (!handle && errno == EOPNOTSUPP) GTEST_SKIP() << "the temp file system gives no handles";
    ASSERT_TRUE(handle) << std::strerror(errno);
    EXPECT_FALSE(handle->bytes.empty());
    EXPECT_NE(handle->mountId, 0u);

    fs::create_directory(dir.file("sub"));
    fs::rename(dir.file("file"), dir.file("sub/moved"));
    // Any descriptor on the same mount serves as the reference that open_by_handle_at resolves the
    // handle against.
    UniqueFd mount(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd file = openByHandle(mount.get(), *handle);
    ASSERT_TRUE(file) << std::strerror(errno);
    // The path is read back from the descriptor, so it shows where the file now lives rather than
    // the name the handle was taken through.
    auto path = pathOfDescriptor(file.get());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fs::canonical(dir.file("sub/moved")).string());
    // Closing here lets the removed file's inode actually be freed, so the handle below can go
    // stale.
    file.reset();

    fs::remove(dir.file("sub/moved"));
    EXPECT_FALSE(openByHandle(mount.get(), *handle));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_FALSE(handleOfPath(dir.file("missing")));
}
