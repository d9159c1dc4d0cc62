// SPDX-License-Identifier: Apache-2.0
// Opening a regular file only: the name is resolved to an O_PATH descriptor (which opens no
// driver and never waits for a FIFO's writer), checked with fstat, then the same file is opened
// for reading through /proc/self/fd.
#include <Linux/RegularFile.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace linuxsys {

UniqueFd openRegularFile(const char* path) {
    UniqueFd located(::open(path, O_PATH | O_CLOEXEC));
    if (!located.valid()) return UniqueFd();
    struct stat status {};
    if (::fstat(located.get(), &status) != 0) return UniqueFd();
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    std::string reopen = "/proc/self/fd/" + std::to_string(located.get());
    return UniqueFd(::open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

} // namespace linuxsys
