// SPDX-License-Identifier: Apache-2.0
// The running process's executable (/proc/self/exe), its command line (/proc/self/cmdline, read
// with a bound) and its loaded libraries (the dynamic loader asked with RTLD_NOLOAD); another
// process's executable and how it was started (/proc/PID, checked against its start time).
#include <Linux/ProcessImage.h>
#include <Linux/UniqueFd.h>
#include <Linux/UnixSocket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxsys {
namespace {

std::optional<std::string> readLink(const std::string& link) {
    char path[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length < 0) return std::nullopt;
    if (length == 0 || static_cast<size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(path, static_cast<size_t>(length));
}

} // namespace

std::optional<std::string> executablePath() {
    return readLink("/proc/self/exe");
}

std::optional<std::string> executablePath(pid_t pid, uint64_t startTime) {
    if (pid <= 0) {
        errno = ESRCH;
        return std::nullopt;
    }
    std::optional<std::string> path = readLink("/proc/" + std::to_string(pid) + "/exe");
    int error = errno;
    // Still the same process after the read (a reused pid starts later): the path is its own.
    std::optional<uint64_t> started = processStartTime(pid);
    if (!started || *started != startTime) {
        errno = ESRCH;
        return std::nullopt;
    }
    if (!path) errno = error == ENOENT ? ESRCH : error;
    return path;
}

namespace {

// A /proc list of NUL-ended entries (a command line, an environment), read with a bound.
std::optional<std::vector<std::string>> readEntries(const std::string& path, size_t maxBytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    // One byte past the bound tells a longer list from one exactly that long.
    std::string text(maxBytes + 1, '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    if (done > maxBytes) {
        errno = E2BIG;
        return std::nullopt;
    }
    text.resize(done);
    // Each entry ends with a NUL; a process that rewrote its arguments may leave the last one
    // without.
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

} // namespace

std::optional<std::vector<std::string>> commandLine(size_t maxBytes) {
    return readEntries("/proc/self/cmdline", maxBytes);
}

std::optional<ProcessLaunch> processLaunch(pid_t pid, uint64_t startTime, size_t maxBytes) {
    if (pid <= 0) {
        errno = ESRCH;
        return std::nullopt;
    }
    std::string base = "/proc/" + std::to_string(pid);
    auto arguments = readEntries(base + "/cmdline", maxBytes);
    int error = errno;
    auto environment = arguments ? readEntries(base + "/environ", maxBytes) : std::nullopt;
    if (arguments && !environment) error = errno;
    auto directory = environment ? readLink(base + "/cwd") : std::nullopt;
    if (environment && !directory) error = errno;
    // Still the same process after the reads (a reused pid starts later): they are its own.
    std::optional<uint64_t> started = processStartTime(pid);
    if (!started || *started != startTime) {
        errno = ESRCH;
        return std::nullopt;
    }
    if (!directory) {
        errno = error == ENOENT ? ESRCH : error;
        return std::nullopt;
    }
    return ProcessLaunch{std::move(*arguments), std::move(*environment), std::move(*directory)};
}

namespace {

// Whether pid is still the process that started at startTime (ESRCH when not).
bool stillTheProcess(pid_t pid, uint64_t startTime) {
    std::optional<uint64_t> started = processStartTime(pid);
    if (started && *started == startTime) return true;
    errno = ESRCH;
    return false;
}

} // namespace

std::optional<std::vector<std::string>> mappedFiles(pid_t pid, uint64_t startTime) {
    if (pid <= 0) {
        errno = ESRCH;
        return std::nullopt;
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps) {
        errno = ESRCH;
        return std::nullopt;
    }
    std::vector<std::string> paths;
    std::string line;
    // "address perms offset dev inode   path": the path is what follows the fifth field.
    while (std::getline(maps, line)) {
        size_t at = 0;
        for (int field = 0; field < 5 && at != std::string::npos; ++field) {
            at = line.find_first_not_of(' ', at);
            at = at == std::string::npos ? at : line.find(' ', at);
        }
        if (at == std::string::npos) continue;
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos || line[at] != '/') continue; // anonymous, [heap], [stack]
        std::string path = line.substr(at);
        if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
    }
    if (!stillTheProcess(pid, startTime)) return std::nullopt;
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::optional<std::vector<OpenFile>> openFiles(pid_t pid, uint64_t startTime) {
    if (pid <= 0) {
        errno = ESRCH;
        return std::nullopt;
    }
    std::string base = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = ::opendir(base.c_str());
    if (!directory) {
        if (errno == ENOENT) errno = ESRCH;
        return std::nullopt;
    }
    std::vector<OpenFile> files;
    while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        std::string link = base + "/" + entry->d_name;
        std::optional<std::string> path = readLink(link);
        struct stat held;
        // stat follows the descriptor to the file the process has, whatever its path is now.
        if (!path || (*path)[0] != '/' || ::stat(link.c_str(), &held) != 0 ||
            !S_ISREG(held.st_mode))
            continue;
        files.push_back(
            OpenFile{std::move(*path), held.st_dev, held.st_ino, std::atoi(entry->d_name)});
    }
    ::closedir(directory);
    if (!stillTheProcess(pid, startTime)) return std::nullopt;
    return files;
}

bool installedByRoot(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::string at = path;
    for (;;) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != 0 ||
            (info.st_mode & (S_IWGRP | S_IWOTH)))
            return false;
        if (at == "/") return true;
        size_t slash = at.rfind('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

bool installedByRootFollowingLinks(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    struct stat info;
    if (::lstat("/", &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    // The parts still to walk, the next one last; resolved is where the walk is ("" for "/").
    std::vector<std::string> pending;
    auto push = [&pending](const std::string& text) {
        size_t end = text.size();
        while (end > 0) {
            size_t slash = text.rfind('/', end - 1);
            size_t start = slash == std::string::npos ? 0 : slash + 1;
            if (end > start) pending.push_back(text.substr(start, end - start));
            if (slash == std::string::npos) break;
            end = slash;
        }
    };
    push(path);
    std::string resolved;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            resolved = resolved.substr(0, resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        std::string next = resolved + "/" + part;
        if (::lstat(next.c_str(), &info) != 0 || info.st_uid != 0) return false;
        if (S_ISLNK(info.st_mode)) {
            std::optional<std::string> target = readLink(next);
            if (!target || ++links > 40) return false;
            if ((*target)[0] == '/') resolved.clear();
            push(*target);
            continue;
        }
        if (info.st_mode & (S_IWGRP | S_IWOTH)) return false;
        resolved = std::move(next);
    }
    return true;
}

bool libraryLoaded(const char* name) {
    void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

} // namespace linuxsys
