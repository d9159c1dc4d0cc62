// The running process's executable (/proc/self/exe), its command line (/proc/self/cmdline, read
// with a bound) and its loaded libraries (the dynamic loader asked with RTLD_NOLOAD); another
// process's executable and how it was started (/proc/PID, checked against its start time).
#include <Linux/ProcessImage.h>
#include <Linux/UniqueFd.h>
#include <Linux/UnixSocket.h>

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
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

bool libraryLoaded(const char* name) {
    void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

} // namespace linuxsys
