// SPDX-License-Identifier: Apache-2.0
// File handles: a file named by the kernel's handle for it (name_to_handle_at), which stays
// the same across renames and moves on its volume, and opened again from one
// (open_by_handle_at, which needs CAP_DAC_READ_SEARCH).
#pragma once
#include <Linux/UniqueFd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace linuxsys {

// A handle's opaque bytes, held in place: taking and comparing handles is on the path of every
// identity check of a file reference, and allocates nothing.
class HandleBytes {
  public:
    // MAX_HANDLE_SZ of the kernel: the largest handle any file system gives.
    static constexpr size_t kCapacity = 128;

    // Copies [first, last); bytes beyond kCapacity are not kept (no handle has them).
    void assign(const uint8_t* first, const uint8_t* last) {
        size_t length = static_cast<size_t>(last - first);
        size_ = length < kCapacity ? length : kCapacity;
        std::memcpy(bytes_, first, size_);
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* data() const { return bytes_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }
    bool operator==(const HandleBytes& other) const {
        return size_ == other.size_ && std::memcmp(bytes_, other.bytes_, size_) == 0;
    }

  private:
    uint8_t bytes_[kCapacity];
    size_t size_ = 0;
};

struct FileHandle {
    int type = 0;         // the file system's handle type
    HandleBytes bytes;    // its opaque bytes (ext4 8, tmpfs 12, btrfs 20, xfs 8 to 16)
    uint64_t mountId = 0; // the mount the handle was taken through (mountinfo's id)
};

// The handle of path, not following a final symbolic link. Nothing, with errno set, when the
// file system gives none (EOPNOTSUPP) or the path cannot be reached.
std::optional<FileHandle> handleOfPath(const std::string& path);

// The file of a handle opened with O_PATH through mountFd (a descriptor on its volume opened
// for reading: the kernel refuses an O_PATH one with EBADF).
// An invalid result with errno set: EPERM without CAP_DAC_READ_SEARCH, ESTALE when the file
// is gone.
UniqueFd openByHandle(int mountFd, const FileHandle& handle);

// The path the kernel gives for an open descriptor (/proc/self/fd), or nothing with errno set.
// A descriptor whose file was deleted comes back with the kernel's " (deleted)" suffix.
std::optional<std::string> pathOfDescriptor(int fd);

} // namespace linuxsys
