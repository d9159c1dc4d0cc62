// SPDX-License-Identifier: Apache-2.0
// statfs: the Mac statistics record of the volume that holds a path.
#include "errno_scope.h"
#include "volume.h"

#include <Linux/UniqueFd.h>
#include <System/mount.h>
#include <fcntl.h>
#include <unistd.h>

namespace macos {

// One descriptor for the statistics and the mount id, so both describe the same object.
int statfs(const char* path, struct statfs* buf) {
    detail::MacErrnoScope macErrno;
    linuxsys::UniqueFd fd(::open(path, O_PATH | O_CLOEXEC));
    if (!fd) return -1;
    auto volume = detail::volumeOf(fd.get());
    if (!volume) return -1;
    detail::fillStatfsRecord(*buf, *volume);
    return 0;
}

} // namespace macos
