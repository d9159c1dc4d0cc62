// SPDX-License-Identifier: Apache-2.0
// getattrlist: the attributes a Mac caller asks for, packed in the Mac reply layout from statx,
// statfs, the mount table and extended attributes of one object opened once.
#include "attr_reply.h"
#include "bsd_flags.h"
#include "errno_scope.h"
#include "narrow.h"
#include "volume.h"

#include <Linux/UniqueFd.h>
#include <System/unistd.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace macos {

namespace {

// The object a request is about, opened once with O_PATH; what costs more than the statx is
// read only when an attribute asks for it.
class Object {
  public:
    // Stays empty when the request needs no descriptor; then only stx is filled, and only rows
    // that read stx alone may run.
    linuxsys::UniqueFd fd;
    struct statx stx {};
    // Keeps the first errno of any lazy read; the packers still write a value (zeros or an empty
    // string) so the reply keeps its layout, and getattrlist turns a nonzero error into -1 only
    // after packing.
    int error = 0; // the first failure of a lazy read

    // The O_PATH descriptor cannot be read from directly, so calls that take a path (readlink,
    // getxattr) reach the object through its /proc entry.
    std::string fdPath() const { return "/proc/self/fd/" + std::to_string(fd.get()); }

    // Resolves the descriptor's /proc link once into up to 4096 bytes; a failed readlink records
    // the error and leaves an empty path, which lastComponent turns into "/".
    const std::string& realPath() {
        if (!realPath_) {
            std::string target(4096, '\0');
            ssize_t n = ::readlink(fdPath().c_str(), target.data(), target.size());
            if (n < 0) fail();
            target.resize(n < 0 ? 0 : static_cast<size_t>(n));
            realPath_ = std::move(target);
        }
        return *realPath_;
    }

    // The statfs record is value-initialised before the fstatfs, so a failed read leaves all
    // counts zero and is not retried.
    const struct ::statfs& counts() {
        if (!counts_) {
            counts_.emplace();
            if (::fstatfs(fd.get(), &*counts_) != 0) fail();
        }
        return *counts_;
    }

    // When volumeOf finds nothing, the error is recorded and an empty Volume stands in, so the
    // mount point, name and source references come out as empty strings.
    const detail::Volume& volume() {
        if (!volume_) {
            auto found = detail::volumeOf(fd.get());
            if (!found) fail();
            volume_ = found ? std::move(*found) : detail::Volume{};
        }
        return *volume_;
    }

    // Takes the text before the last slash of the real path: "/a/b" gives "/a", while "/a", "/"
    // and an empty path all give "/", so the root is its own parent. The statx asks only for the
    // inode number.
    const struct statx& parent() {
        if (!parent_) {
            parent_.emplace();
            std::string path = realPath();
            size_t slash = path.find_last_of('/');
            std::string dir =
                slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
            if (::statx(AT_FDCWD, dir.c_str(), AT_NO_AUTOMOUNT, STATX_INO, &*parent_) != 0) fail();
        }
        return *parent_;
    }

    // A failure that left errno at 0 still counts, as EIO, so that error is never 0 after a
    // failure.
    void fail() {
        if (error == 0) error = errno ? errno : EIO;
    }

  private:
    std::optional<std::string> realPath_;
    std::optional<struct ::statfs> counts_;
    std::optional<detail::Volume> volume_;
    std::optional<struct statx> parent_;
};

using Packer = void (*)(detail::AttrReply&, Object&);
// One requestable attribute bit and the function that appends its value to the reply.
struct AttrRow {
    uint32_t bit;
    Packer pack;
};

// Seconds pass through detail::narrowTime into the 32-bit time_t; nanoseconds, always below one
// billion, fit an int32_t as they are.
timespec macTime(const statx_timestamp& t) {
    return {detail::narrowTime(t.tv_sec), static_cast<int32_t>(t.tv_nsec)};
}

// Compares seconds first, then nanoseconds only when the seconds are equal.
bool earlier(const statx_timestamp& a, const statx_timestamp& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Only the S_IFMT bits of the mode are looked at; a type outside the seven listed reads as VNON.
fsobj_type_t objectType(uint16_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return VREG;
    case S_IFDIR:
        return VDIR;
    case S_IFBLK:
        return VBLK;
    case S_IFCHR:
        return VCHR;
    case S_IFLNK:
        return VLNK;
    case S_IFSOCK:
        return VSOCK;
    case S_IFIFO:
        return VFIFO;
    default:
        return VNON;
    }
}

// Writes the 64-bit inode as two words, low word first: inode 0x100000002 gives 2, then 1.
void putObjectId(detail::AttrReply& r, uint64_t inode) {
    r.put32(static_cast<uint32_t>(inode));
    r.put32(static_cast<uint32_t>(inode >> 32));
}

// A path without a slash comes back whole, since npos + 1 wraps to 0; "/a/b" gives "b".
std::string_view lastComponent(std::string_view path) {
    if (path.empty() || path == "/") return "/";
    return path.substr(path.find_last_of('/') + 1);
}

// Each of R_OK, W_OK and X_OK is tested on its own against the effective ids, and the result is
// the OR of the modes that pass.
uint32_t userAccess(const Object& o) {
    uint32_t access = 0;
    for (int mode : {R_OK, W_OK, X_OK})
        if (::faccessat(o.fd.get(), "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0) access |= mode;
    return access;
}

// Always appends exactly kFinderInfoLength bytes; a value is taken only when getxattr returns that
// full length.
void putFinderInfo(detail::AttrReply& r, Object& o) {
    uint8_t info[kFinderInfoLength] = {};
    // A short, missing or unreadable value (symbolic links hold no user attributes) is zeros.
    uint8_t value[kFinderInfoLength];
    if (::getxattr(o.fdPath().c_str(), kFinderInfoAttributeName, value, sizeof value) ==
        static_cast<ssize_t>(sizeof value))
        std::copy(std::begin(value), std::end(value), info);
    r.putBytes(info, sizeof info);
}

// An O_PATH descriptor cannot be listed, so "." is reopened relative to it as a readable
// directory; a failure here counts 0 entries without recording an error.
uint32_t entryCount(const Object& o) {
    linuxsys::UniqueFd dirFd(::openat(o.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return 0;
    DIR* dir = ::fdopendir(dirFd.get());
    if (!dir) return 0;
    // closedir closes the descriptor, so UniqueFd must give it up once fdopendir has succeeded.
    dirFd.release(); // the stream owns it now
    uint32_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(dir);
    return count;
}

uint64_t bytesOf(uint64_t blocks, uint64_t unit) {
    return blocks * unit;
}
// Counts in statfs are in f_frsize units; a file system that reports 0 there falls back to
// f_bsize.
uint64_t fragment(const struct ::statfs& fs) {
    return fs.f_frsize ? fs.f_frsize : fs.f_bsize;
}

// Rows in bit order: the reply carries the values in this order.
constexpr AttrRow commonRows[] = {
    {ATTR_CMN_NAME, [](auto& r, auto& o) { r.putReference(lastComponent(o.realPath())); }},
    {ATTR_CMN_DEVID,
     [](auto& r, auto& o) { r.put32(detail::makeDev(o.stx.stx_dev_major, o.stx.stx_dev_minor)); }},
    {ATTR_CMN_FSID,
     [](auto& r, auto& o) {
         r.put32(detail::makeDev(o.stx.stx_dev_major, o.stx.stx_dev_minor));
         // The second word is the Linux f_type, so ATTR_CMN_FSID matches the f_fsid pair that
         // statfs describes.
         r.put32(static_cast<uint32_t>(o.counts().f_type));
     }},
    {ATTR_CMN_OBJTYPE, [](auto& r, auto& o) { r.put32(objectType(o.stx.stx_mode)); }},
    {ATTR_CMN_OBJID, [](auto& r, auto& o) { putObjectId(r, o.stx.stx_ino); }},
    {ATTR_CMN_OBJPERMANENTID, [](auto& r, auto& o) { putObjectId(r, o.stx.stx_ino); }},
    {ATTR_CMN_PAROBJID, [](auto& r, auto& o) { putObjectId(r, o.parent().stx_ino); }},
    {ATTR_CMN_CRTIME,
     [](auto& r, auto& o) {
         const auto& s = o.stx;
         // Without a birth time, the earlier of mtime and ctime stands in: mtime 100 and ctime 90
         // give 90.
         if (s.stx_mask & STATX_BTIME) return r.putTimespec(macTime(s.stx_btime));
         r.putTimespec(macTime(earlier(s.stx_mtime, s.stx_ctime) ? s.stx_mtime : s.stx_ctime));
     }},
    {ATTR_CMN_MODTIME, [](auto& r, auto& o) { r.putTimespec(macTime(o.stx.stx_mtime)); }},
    {ATTR_CMN_CHGTIME, [](auto& r, auto& o) { r.putTimespec(macTime(o.stx.stx_ctime)); }},
    {ATTR_CMN_ACCTIME, [](auto& r, auto& o) { r.putTimespec(macTime(o.stx.stx_atime)); }},
    {ATTR_CMN_FNDRINFO, putFinderInfo},
    {ATTR_CMN_OWNERID, [](auto& r, auto& o) { r.put32(o.stx.stx_uid); }},
    {ATTR_CMN_GRPID, [](auto& r, auto& o) { r.put32(o.stx.stx_gid); }},
    {ATTR_CMN_ACCESSMASK, [](auto& r, auto& o) { r.put32(o.stx.stx_mode & 07777u); }},
    {ATTR_CMN_FLAGS,
     [](auto& r, auto& o) {
         // Only attribute bits that the file system says it supports, per stx_attributes_mask, are
         // translated.
         r.put32(
             detail::bsdFlagsFromStatxAttributes(o.stx.stx_attributes & o.stx.stx_attributes_mask));
     }},
    {ATTR_CMN_USERACCESS, [](auto& r, auto& o) { r.put32(userAccess(o)); }},
    {ATTR_CMN_FILEID, [](auto& r, auto& o) { r.put64(o.stx.stx_ino); }},
    {ATTR_CMN_PARENTID, [](auto& r, auto& o) { r.put64(o.parent().stx_ino); }},
};

// Sizes are block counts times the fragment size: 1000 free blocks of 4096 bytes give 4096000
// bytes.
constexpr AttrRow volumeRows[] = {
    {ATTR_VOL_FSTYPE, [](auto& r, auto& o) { r.put32(static_cast<uint32_t>(o.counts().f_type)); }},
    {ATTR_VOL_SIZE,
     [](auto& r, auto& o) { r.put64(bytesOf(o.counts().f_blocks, fragment(o.counts()))); }},
    {ATTR_VOL_SPACEFREE,
     [](auto& r, auto& o) { r.put64(bytesOf(o.counts().f_bfree, fragment(o.counts()))); }},
    {ATTR_VOL_SPACEAVAIL,
     [](auto& r, auto& o) { r.put64(bytesOf(o.counts().f_bavail, fragment(o.counts()))); }},
    {ATTR_VOL_MINALLOCATION, [](auto& r, auto& o) { r.put64(fragment(o.counts())); }},
    {ATTR_VOL_ALLOCATIONCLUMP,
     [](auto& r, auto& o) { r.put64(static_cast<uint64_t>(o.counts().f_bsize)); }},
    {ATTR_VOL_IOBLOCKSIZE,
     [](auto& r, auto& o) { r.put32(detail::saturate<uint32_t>(o.counts().f_bsize)); }},
    {ATTR_VOL_OBJCOUNT,
     [](auto& r, auto& o) {
         const auto& fs = o.counts();
         // Used inodes are the total minus the free ones, with the free count capped at the total
         // so it cannot underflow: 100 files with 150 free give 0. ATTR_VOL_FILECOUNT repeats this
         // value.
         r.put32(detail::saturate<uint32_t>(fs.f_files - std::min(fs.f_ffree, fs.f_files)));
     }},
    {ATTR_VOL_FILECOUNT,
     [](auto& r, auto& o) {
         const auto& fs = o.counts();
         r.put32(detail::saturate<uint32_t>(fs.f_files - std::min(fs.f_ffree, fs.f_files)));
     }},
    {ATTR_VOL_DIRCOUNT, [](auto& r, auto&) { r.put32(0); }},
    {ATTR_VOL_MAXOBJCOUNT,
     [](auto& r, auto& o) { r.put32(detail::saturate<uint32_t>(o.counts().f_files)); }},
    {ATTR_VOL_MOUNTPOINT, [](auto& r, auto& o) { r.putReference(o.volume().mount.mountPoint); }},
    {ATTR_VOL_NAME,
     [](auto& r, auto& o) { r.putReference(lastComponent(o.volume().mount.mountPoint)); }},
    {ATTR_VOL_MOUNTFLAGS, [](auto& r, auto& o) { r.put32(detail::macMountFlags(o.volume())); }},
    {ATTR_VOL_MOUNTEDDEVICE, [](auto& r, auto& o) { r.putReference(o.volume().mount.source); }},
};

constexpr AttrRow dirRows[] = {
    {ATTR_DIR_LINKCOUNT, [](auto& r, auto& o) { r.put32(o.stx.stx_nlink); }},
    {ATTR_DIR_ENTRYCOUNT, [](auto& r, auto& o) { r.put32(entryCount(o)); }},
    {ATTR_DIR_MOUNTSTATUS,
     [](auto& r, auto& o) {
         // Reports a mount point only where the kernel says it knows the STATX_ATTR_MOUNT_ROOT bit
         // and that bit is set.
         bool root = (o.stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                     (o.stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
         r.put32(root ? DIR_MNTSTATUS_MNTPOINT : 0);
     }},
};

uint64_t allocated(const Object& o) {
    // stx_blocks counts 512-byte units whatever the file system's block size.
    return o.stx.stx_blocks * 512;
}

constexpr AttrRow fileRows[] = {
    {ATTR_FILE_LINKCOUNT, [](auto& r, auto& o) { r.put32(o.stx.stx_nlink); }},
    {ATTR_FILE_TOTALSIZE, [](auto& r, auto& o) { r.put64(o.stx.stx_size); }},
    {ATTR_FILE_ALLOCSIZE, [](auto& r, auto& o) { r.put64(allocated(o)); }},
    {ATTR_FILE_IOBLOCKSIZE, [](auto& r, auto& o) { r.put32(o.stx.stx_blksize); }},
    {ATTR_FILE_DEVTYPE,
     [](auto& r, auto& o) {
         bool device = S_ISCHR(o.stx.stx_mode) || S_ISBLK(o.stx.stx_mode);
         // Only character and block devices carry a device number here; any other object gives 0.
         r.put32(device ? detail::makeDev(o.stx.stx_rdev_major, o.stx.stx_rdev_minor) : 0);
     }},
    {ATTR_FILE_DATALENGTH, [](auto& r, auto& o) { r.put64(o.stx.stx_size); }},
    {ATTR_FILE_DATAALLOCSIZE, [](auto& r, auto& o) { r.put64(allocated(o)); }},
    {ATTR_FILE_RSRCLENGTH, [](auto& r, auto&) { r.put64(0); }},
    {ATTR_FILE_RSRCALLOCSIZE, [](auto& r, auto&) { r.put64(0); }},
};

// The extra bits are accepted in a request even though no row packs them (ATTR_CMN_RETURNED_ATTRS,
// ATTR_VOL_INFO).
template <size_t N> constexpr uint32_t maskOf(const AttrRow (&rows)[N], uint32_t extra = 0) {
    uint32_t mask = extra;
    for (const auto& row : rows)
        mask |= row.bit;
    return mask;
}

// Walks the rows in table order, so values land in bit order whatever order the caller set bits
// in; returns the bits actually packed.
template <size_t N>
uint32_t pack(detail::AttrReply& reply, Object& object, const AttrRow (&rows)[N], uint32_t bits) {
    uint32_t packed = 0;
    for (const auto& row : rows) {
        if (bits & row.bit) {
            row.pack(reply, object);
            packed |= row.bit;
        }
    }
    return packed;
}

// Any bit without a row (besides the two extras), any fork attribute, or a bitmapcount other than
// ATTR_BIT_MAP_COUNT rejects the whole request.
bool validRequest(const attrlist& list) {
    if (list.bitmapcount != ATTR_BIT_MAP_COUNT) return false;
    if (list.commonattr & ~maskOf(commonRows, ATTR_CMN_RETURNED_ATTRS)) return false;
    if (list.volattr & ~maskOf(volumeRows, ATTR_VOL_INFO)) return false;
    if (list.dirattr & ~maskOf(dirRows)) return false;
    if (list.fileattr & ~maskOf(fileRows)) return false;
    if (list.forkattr != 0) return false;
    // Volume attributes come alone, and only with ATTR_VOL_INFO.
    if (list.volattr && (!(list.volattr & ATTR_VOL_INFO) || list.dirattr || list.fileattr))
        return false;
    return true;
}

// The attributes listed here, every volume attribute and the entry count read through the
// descriptor (path, statfs, mount table, xattrs, faccessat, directory listing); all others come
// from the statx alone.
bool needsDescriptor(const attrlist& list) {
    constexpr uint32_t common = ATTR_CMN_NAME | ATTR_CMN_FSID | ATTR_CMN_PAROBJID |
                                ATTR_CMN_FNDRINFO | ATTR_CMN_USERACCESS | ATTR_CMN_PARENTID;
    return (list.commonattr & common) || list.volattr || (list.dirattr & ATTR_DIR_ENTRYCOUNT);
}

} // namespace

int getattrlist(const char* path, struct attrlist* attrList, void* attrBuf, size_t attrBufSize,
                uint32_t options) {
    detail::MacErrnoScope macErrno;
    // The request is checked before the buffer, so a bad request with a tiny buffer fails with
    // EINVAL, not ERANGE.
    if (!attrList || !validRequest(*attrList)) {
        errno = EINVAL;
        return -1;
    }
    if (!attrBuf || attrBufSize < sizeof(uint32_t)) {
        errno = ERANGE;
        return -1;
    }
    // A request that the status record answers alone costs one statx; the others open the
    // object once, so every value describes the same object.
    const attrlist& list = *attrList;
    Object object;
    bool nofollow = options & FSOPT_NOFOLLOW;
    constexpr unsigned wanted = STATX_BASIC_STATS | STATX_BTIME;
    if (needsDescriptor(list)) {
        // With FSOPT_NOFOLLOW, O_PATH | O_NOFOLLOW opens a final symbolic link itself rather than
        // failing on it.
        object.fd.reset(::open(path, O_PATH | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0)));
        if (!object.fd) return -1;
        if (::statx(object.fd.get(), "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, wanted, &object.stx) != 0)
            return -1;
    } else {
        int flags = AT_NO_AUTOMOUNT | (nofollow ? AT_SYMLINK_NOFOLLOW : 0);
        if (::statx(AT_FDCWD, path, flags, wanted, &object.stx) != 0) return -1;
    }

    // Directory rows are packed for a directory and file rows for anything else; bits of the other
    // kind are dropped and left out of the returned set.
    bool directory = S_ISDIR(object.stx.stx_mode);
    detail::AttrReply reply;
    // The attribute set sits right after the length field, ahead of every value; setAt is unused
    // without ATTR_CMN_RETURNED_ATTRS.
    size_t setAt = (list.commonattr & ATTR_CMN_RETURNED_ATTRS) ? reply.reserveAttributeSet() : 0;
    attribute_set_t returned{};
    returned.commonattr = pack(reply, object, commonRows, list.commonattr);
    returned.volattr = pack(reply, object, volumeRows, list.volattr);
    if (directory)
        returned.dirattr = pack(reply, object, dirRows, list.dirattr);
    else
        returned.fileattr = pack(reply, object, fileRows, list.fileattr);
    // A failed lazy read fails the whole call, and nothing is copied into the caller's buffer.
    if (object.error) {
        errno = object.error;
        return -1;
    }
    if (list.commonattr & ATTR_CMN_RETURNED_ATTRS) {
        // No row packs these two bits, so they are added here to report that they were honoured.
        returned.commonattr |= ATTR_CMN_RETURNED_ATTRS;
        returned.volattr |= list.volattr & ATTR_VOL_INFO;
        reply.setAttributeSet(setAt, returned);
    }
    reply.copyOut(attrBuf, attrBufSize, options & FSOPT_REPORT_FULLSIZE);
    return 0;
}

} // namespace macos
