// The calling application: the running executable, or the Java program the java launcher runs
// (its jar, source file or main class's file, found on its class path with libzip), and the
// SHA-256 of regular files (see the header).
#include "KeychainApplication.h"
#include "KeychainJavaLaunch.h"

#include <Foundation/NSBundle.h>
#include <Linux/Directory.h>
#include <Linux/ProcessImage.h>
#include <Linux/RegularFile.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <glib.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace keychain {
namespace {

// Past this the command line is not read, and its Java program is not named.
constexpr size_t maxCommandLine = 1024 * 1024;

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<Application> applicationAt(const std::string& path) {
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return std::nullopt;
    auto digest = sha256OfFile(real);
    if (!digest) return std::nullopt;
    return Application{real, *digest};
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether the jar (any zip archive) has an entry of that name.
bool jarHolds(const std::string& jar, const std::string& entry) {
    linuxsys::UniqueFd fd = linuxsys::openRegularFile(jar.c_str());
    if (!fd.valid()) return false;
    int error = 0;
    zip_t* archive = zip_fdopen(fd.get(), 0, &error);
    if (!archive) return false;
    fd.release(); // the archive's now, closed with it
    bool found = zip_name_locate(archive, entry.c_str(), 0) >= 0;
    zip_discard(archive);
    return found;
}

// The jars a wildcard entry ("*", "dir/*") stands for, in the order the directory lists them.
std::vector<std::string> expandWildcard(const std::string& entry) {
    // "dir/" for "dir/*", "/" for "/*", "./" for "*".
    std::string_view folder = std::string_view(entry).substr(0, entry.size() - 1);
    if (folder.empty()) folder = "./";
    std::string directory(folder);
    std::vector<std::string> jars;
    auto entries = linuxsys::readDirectory(
        linuxsys::UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!entries) return jars;
    for (const auto& found : *entries)
        if (found.name.ends_with(".jar") || found.name.ends_with(".JAR"))
            jars.push_back(directory + found.name);
    return jars;
}

// The class path entry (or, for a directory, the class's file in it) that holds the class.
std::optional<std::string> codeSource(const JavaLaunch& launch) {
    for (const std::string& entry : launch.classPath) {
        std::vector<std::string> candidates;
        if (entry == "*" || entry.ends_with("/*"))
            candidates = expandWildcard(entry);
        else
            candidates.push_back(entry);
        for (const std::string& candidate : candidates) {
            if (isDirectory(candidate)) {
                std::string file = candidate + "/" + launch.target;
                struct stat status {};
                if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return file;
            } else if (jarHolds(candidate, launch.target)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::optional<Application> javaApplication() {
    auto arguments = linuxsys::commandLine(maxCommandLine);
    if (!arguments || arguments->empty()) return std::nullopt;
    arguments->erase(arguments->begin());
    auto launch =
        parseJavaLaunch(*arguments, std::getenv("JDK_JAVA_OPTIONS"), std::getenv("CLASSPATH"));
    if (!launch) return std::nullopt;
    if (launch->kind != JavaLaunch::Kind::mainClass) return applicationAt(launch->target);
    auto source = codeSource(*launch);
    if (!source) return std::nullopt;
    return applicationAt(*source);
}

// Whether this process is the java launcher running a Java program (not one in a bundle,
// which is its bundle's executable).
bool isJavaLauncher(const std::string& executable) {
    if (lastComponent(executable) != "java" || !linuxsys::libraryLoaded("libjvm.so")) return false;
    const NSBundle* bundle = NSBundleGetMainBundle();
    return parentOf(NSBundleGetExecutablePath(bundle)) == NSBundleGetBundlePath(bundle);
}

std::optional<Application> findCallingApplication() {
    auto executable = linuxsys::executablePath();
    if (!executable) return std::nullopt;
    if (isJavaLauncher(*executable)) return javaApplication();
    // The running executable itself, even when its file has been replaced since.
    auto digest = sha256OfFile("/proc/self/exe");
    if (!digest) return std::nullopt;
    return Application{*executable, *digest};
}

} // namespace

std::optional<std::array<uint8_t, 32>> sha256OfFile(const char* path) {
    linuxsys::UniqueFd fd = linuxsys::openRegularFile(path);
    if (!fd.valid()) return std::nullopt;
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            g_checksum_free(checksum);
            return std::nullopt;
        }
        if (n == 0) break;
        g_checksum_update(checksum, buffer, n);
    }
    std::array<uint8_t, 32> digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

std::optional<Application> callingApplication() {
    // Kept once found; a failure (a file that could not be read just then) is tried again.
    static std::mutex lock;
    static std::optional<Application> found;
    std::lock_guard guard(lock);
    if (!found) found = findCallingApplication();
    return found;
}

} // namespace keychain
