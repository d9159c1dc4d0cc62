// Directory listing through a descriptor, with every entry's kind filled in.
#include <Linux/Directory.h>

#include <cassert>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace linuxsys {

bool DirectoryEntry::isDirectory() const {
    return type == DT_DIR;
}

bool DirectoryEntry::isRegular() const {
    return type == DT_REG;
}

namespace {

struct CloseDirectory {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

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

std::optional<std::vector<DirectoryEntry>> readDirectory(UniqueFd dir) {
    if (!dir) return std::nullopt; // errno is the failed open's
    std::unique_ptr<DIR, CloseDirectory> stream(::fdopendir(dir.get()));
    if (!stream) return std::nullopt;
    dir.release(); // the stream owns it now
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(stream.get());
        if (!d) {
            if (errno != 0) return std::nullopt;
            return entries;
        }
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(stream.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = typeOf(st);
        }
        assert(type != DT_UNKNOWN);
        entries.push_back({std::move(name), type, d->d_ino});
    }
}

} // namespace linuxsys
