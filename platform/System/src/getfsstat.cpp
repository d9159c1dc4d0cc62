// SPDX-License-Identifier: Apache-2.0
// getfsstat and getfsstat64: a Mac statistics record for every mount of this process's mount table,
// with the counts of network file systems kept for MNT_NOWAIT.
#include "errno_scope.h"
#include "volume.h"

#include <Linux/MountInfo.h>
#include <Linux/UniqueFd.h>
#include <System/mount.h>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace macos {

namespace {

// The counts of network file systems from their last refresh, for MNT_NOWAIT.
std::mutex cacheLock;
std::map<uint64_t, struct ::statfs> lastCounts;

// Counts of the mount itself: a mount hidden under a later one on the same directory cannot
// be reached by path and keeps zero counts.
bool readCounts(const linuxsys::MountEntry& entry, struct ::statfs& counts) {
    linuxsys::UniqueFd fd(::open(entry.mountPoint.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    struct statx stx;
    bool same = ::statx(fd.get(), "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) == 0 &&
                (!(stx.stx_mask & STATX_MNT_ID) || stx.stx_mnt_id == entry.id);
    return same && ::fstatfs(fd.get(), &counts) == 0;
}

template <typename Record>
void fillRecord(Record& record, const linuxsys::MountEntry& entry, bool refresh) {
    detail::Volume volume;
    volume.mount = entry;
    bool network = linuxsys::isNetworkFileSystem(entry.fsType);
    bool haveCounts = false;
    if (refresh || !network) {
        haveCounts = readCounts(entry, volume.counts);
        if (haveCounts && network) {
            std::lock_guard lock(cacheLock);
            lastCounts[entry.id] = volume.counts;
        }
    } else {
        std::lock_guard lock(cacheLock);
        auto cached = lastCounts.find(entry.id);
        if (cached != lastCounts.end()) {
            volume.counts = cached->second;
            haveCounts = true;
        }
    }
    detail::fillStatfsRecord(record, volume, haveCounts);
}

// One record a mount, as many as bufsize bytes of Records hold.
template <typename Record> int fillTable(Record* buf, int bufsize, int flags) {
    if (buf && bufsize < 0) {
        errno = EINVAL;
        return -1;
    }
    std::optional<std::vector<linuxsys::MountEntry>> read = linuxsys::readMountInfo();
    if (!read) return -1;
    const auto& table = *read;
    if (!buf) return static_cast<int>(table.size());

    // As on the Mac, anything but a bare MNT_NOWAIT reads the counts afresh.
    bool refresh = !(flags & MNT_NOWAIT) || (flags & MNT_WAIT);
    size_t room = static_cast<size_t>(bufsize) / sizeof(Record);
    size_t count = std::min(room, table.size());
    for (size_t i = 0; i < count; ++i)
        fillRecord(buf[i], table[i], refresh);
    return static_cast<int>(count);
}

} // namespace

int getfsstat(struct statfs* buf, int bufsize, int flags) {
    detail::MacErrnoScope macErrno;
    return fillTable(buf, bufsize, flags);
}

int getfsstat64(struct statfs64* buf, int bufsize, int flags) {
    detail::MacErrnoScope macErrno;
    return fillTable(buf, bufsize, flags);
}

} // namespace macos
