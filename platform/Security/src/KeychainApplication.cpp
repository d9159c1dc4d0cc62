// SPDX-License-Identifier: Apache-2.0
// The calling application: the running executable, or the Java program a JDK's launcher runs
// (the jar it holds open, by JavaLauncher.h's rule), and the SHA-256 and signer of regular
// files (see the header).
#include "KeychainApplication.h"
#include "JavaLauncher.h"

#include <Foundation/NSBundle.h>
#include <Linux/ProcessImage.h>
#include <Linux/RegularFile.h>
#include <Linux/UnixSocket.h>

#include <cerrno>
#include <glib.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace keychain {
namespace {

// Past this the process's environment is not read, and it is no application that can be named.
constexpr size_t kMaxEnvironment = 1 << 20;

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<std::array<uint8_t, 32>> sha256OfOpenFile(int fd) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    uint8_t buffer[65536];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            g_checksum_free(checksum);
            return std::nullopt;
        }
        if (n == 0) break;
        g_checksum_update(checksum, buffer, n);
        offset += n;
    }
    std::array<uint8_t, 32> digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

// The application the open file is, named by path.
std::optional<Application> applicationOfOpenFile(int fd, std::string path) {
    auto digest = sha256OfOpenFile(fd);
    if (!digest) return std::nullopt;
    return Application{std::move(path), *digest, jarSigner(fd)};
}

// Whether this process is in an application bundle (named by its bundle's executable).
bool inBundle() {
    const NSBundle* bundle = NSBundleGetMainBundle();
    return parentOf(NSBundleGetExecutablePath(bundle)) != NSBundleGetBundlePath(bundle);
}

// The Java program a JDK's launcher runs: the very jar it holds, opened again through its
// descriptor and checked to be that file.
std::optional<Application> javaApplication(const javalauncher::ProcessFacts& facts) {
    auto jar = javalauncher::heldJar(facts);
    if (!jar) return std::nullopt;
    std::string held = "/proc/self/fd/" + std::to_string(jar->descriptor);
    linuxsys::UniqueFd fd = linuxsys::openRegularFile(held.c_str());
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || status.st_dev != jar->device ||
        status.st_ino != jar->inode)
        return std::nullopt;
    return applicationOfOpenFile(fd.get(), jar->path);
}

std::optional<Application> findCallingApplication() {
    auto started = linuxsys::processStartTime(::getpid());
    if (!started) return std::nullopt;
    auto facts = javalauncher::processFacts(::getpid(), *started);
    if (!facts) return std::nullopt;
    if (!inBundle()) {
        if (javalauncher::runsItsJdksJvm(*facts)) return javaApplication(*facts);
        // Any other JVM runs code nothing here vouches for: a JDK of the user's own, a program
        // named java, one that loaded a JVM.
        if (facts->executable.ends_with("/java") || linuxsys::libraryLoaded("libjvm.so"))
            return std::nullopt;
    }
    // A library the loader was told to add runs as the program: no program of its own.
    auto launch = linuxsys::processLaunch(::getpid(), *started, kMaxEnvironment);
    if (!launch || javalauncher::loaderAddsCode(launch->environment)) return std::nullopt;
    // The running executable itself, even when its file has been replaced since.
    auto digest = sha256OfFile("/proc/self/exe");
    if (!digest) return std::nullopt;
    return Application{facts->executable, *digest, std::nullopt};
}

} // namespace

std::optional<std::array<uint8_t, 32>> sha256OfFile(const char* path) {
    linuxsys::UniqueFd fd = linuxsys::openRegularFile(path);
    if (!fd.valid()) return std::nullopt;
    return sha256OfOpenFile(fd.get());
}

std::optional<Application> applicationOfFile(const char* path) {
    linuxsys::UniqueFd fd = linuxsys::openRegularFile(path);
    if (!fd.valid()) return std::nullopt;
    return applicationOfOpenFile(fd.get(), path);
}

std::optional<Application> callingApplication() {
    // Kept once found; a failure (a file that could not be read just then) is tried again.
    static std::mutex lock;
    static std::optional<Application> found;
    std::lock_guard guard(lock);
    if (!found) found = findCallingApplication();
    return found;
}

bool sameApplication(const Application& trusted, const Application& application,
                     bool (*namesFile)(const std::string& trusted, const std::string& path)) {
    if (trusted.signer)
        return application.signer &&
               application.signer->certificate == trusted.signer->certificate &&
               application.signer->name == trusted.signer->name;
    return trusted.sha256 == application.sha256 && namesFile(trusted.path, application.path);
}

} // namespace keychain
