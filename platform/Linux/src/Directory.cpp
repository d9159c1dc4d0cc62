// SPDX-License-Identifier: Apache-2.0
// Directory listing through a descriptor, with every entry's kind filled in: the kernel's
// getdents64 records read into one buffer and shown entry by entry.
#include <Linux/Directory.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace linuxsys {

bool DirectoryEntry::isDirectory() const {
    return type == DT_DIR;
}

bool DirectoryEntry::isRegular() const {
    return type == DT_REG;
}

namespace {

// The kernel's record (struct linux_dirent64): inode (8 bytes), offset (8), the record's
// length (2), the kind (1), the name and its NUL, padding.
constexpr size_t kInodeAt = 0, kLengthAt = 16, kTypeAt = 18, kNameAt = 19;

// As large as glibc's readdir buffer: a directory of a few hundred entries in one call.
constexpr size_t kRecordBufferBytes = 32768;

unsigned char typeOf(const struct stat& st) {
    switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
        return DT_DIR;
    case S_IFREG:
        return DT_REG;
    case S_IFLNK:
        return DT_LNK;
    case S_IFCHR:
        return DT_CHR;
    case S_IFBLK:
        return DT_BLK;
    case S_IFIFO:
        return DT_FIFO;
    default:
        return DT_SOCK;
    }
}

} // namespace

bool directoryRecords(const void* records, size_t length, const EntryVisitor& visit) {
    const auto* bytes = static_cast<const char*>(records);
    size_t at = 0;
    while (at < length) {
        size_t left = length - at;
        if (left < kNameAt + 1) return false;
        uint64_t inode;
        uint16_t recordLength;
        std::memcpy(&inode, bytes + at + kInodeAt, sizeof inode);
        std::memcpy(&recordLength, bytes + at + kLengthAt, sizeof recordLength);
        auto type = static_cast<unsigned char>(bytes[at + kTypeAt]);
        if (recordLength < kNameAt + 1 || recordLength > left) return false;
        const char* name = bytes + at + kNameAt;
        const void* end = std::memchr(name, '\0', recordLength - kNameAt);
        if (!end) return false;
        std::string_view text(name, static_cast<size_t>(static_cast<const char*>(end) - name));
        if (text.empty() || text.find('/') != std::string_view::npos) return false;
        at += recordLength;
        if (text == "." || text == "..") continue;
        if (!visit({text, type, inode})) return true;
    }
    return true;
}

int scanDirectory(int dirFd, const EntryVisitor& visit) {
    alignas(8) char buffer[kRecordBufferBytes];
    bool more = true;
    while (more) {
        long got = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (got == 0) return 0;
        bool whole = directoryRecords(buffer, static_cast<size_t>(got), [&](const auto& entry) {
            if (entry.type != DT_UNKNOWN) return more = visit(entry);
            struct stat st;
            if (::fstatat(dirFd, entry.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
            return more = visit({entry.name, typeOf(st), entry.inode});
        });
        // The kernel's own records always hold together.
        assert(whole);
        if (!whole) return -EIO;
    }
    return 0;
}

std::optional<std::vector<DirectoryEntry>> readDirectory(UniqueFd dir) {
    if (!dir) return std::nullopt; // errno is the failed open's
    std::vector<DirectoryEntry> entries;
    int read = scanDirectory(dir.get(), [&](const DirectoryEntryView& entry) {
        assert(entry.type != DT_UNKNOWN);
        entries.push_back({std::string(entry.name), entry.type, entry.inode});
        return true;
    });
    if (read != 0) {
        dir.reset();
        errno = -read;
        return std::nullopt;
    }
    return entries;
}

} // namespace linuxsys
