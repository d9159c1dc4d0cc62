// SPDX-License-Identifier: Apache-2.0
// name_to_handle_at and open_by_handle_at, the handle held in place.
#include <Linux/FileHandle.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace linuxsys {

namespace {

constexpr size_t kMaxHandleBytes = HandleBytes::kCapacity;

// Room for the largest handle, on the stack: taking a handle is a hot path (every identity
// check of a file reference), and allocates nothing.
struct HandleBuffer {
    explicit HandleBuffer(size_t bytes) {
        assert(bytes <= kMaxHandleBytes);
        handle()->handle_bytes = static_cast<unsigned>(bytes);
    }
    file_handle* handle() { return reinterpret_cast<file_handle*>(storage); }
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + kMaxHandleBytes];
};

} // namespace

std::optional<FileHandle> handleOfPath(const std::string& path) {
    HandleBuffer buffer(kMaxHandleBytes);
    int mountId = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), buffer.handle(), &mountId, 0) != 0)
        return std::nullopt;
    file_handle* handle = buffer.handle();
    FileHandle result;
    result.type = handle->handle_type;
    result.bytes.assign(handle->f_handle, handle->f_handle + handle->handle_bytes);
    result.mountId = static_cast<uint64_t>(mountId);
    return result;
}

UniqueFd openByHandle(int mountFd, const FileHandle& handle) {
    HandleBuffer buffer(handle.bytes.size());
    buffer.handle()->handle_type = handle.type;
    std::copy(handle.bytes.begin(), handle.bytes.end(), buffer.handle()->f_handle);
    return UniqueFd(::open_by_handle_at(mountFd, buffer.handle(), O_PATH | O_CLOEXEC));
}

std::optional<std::string> pathOfDescriptor(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) == sizeof target) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(target, static_cast<size_t>(length));
}

} // namespace linuxsys
