// SPDX-License-Identifier: Apache-2.0
// Which Java program a process runs, from the kernel's records (see the header).
#include "JavaLauncher.h"

#include "KeychainJavaLaunch.h"

#include <cstring>
#include <sys/stat.h>

namespace javalauncher {
namespace {

// A java launcher's command line and environment are read up to this size (larger ones name
// no program).
constexpr size_t kMaxLaunchBytes = 1 << 20;

// Text after the last slash, or the whole path if there is none. For example, "/opt/jdk/bin/java"
// gives "java".
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "/" both for a path whose only slash is the first character (such as "/java") and for a
// name with no slash at all.
std::string parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Finds the first entry of the form "NAME=value" with exactly that name: "CLASSPATHS=x" does not
// match CLASSPATH. "NAME=" gives "". The pointer refers into the entry and lives as long as the
// vector.
const char* variable(const std::vector<std::string>& environment, const char* name) {
    size_t length = std::strlen(name);
    for (const std::string& entry : environment)
        if (entry.size() > length && entry.compare(0, length, name) == 0 && entry[length] == '=')
            return entry.c_str() + length + 1;
    return nullptr;
}

// Variables by which the JVM takes in options the launch does not show (-javaagent: among them).
constexpr const char* kJvmOptions[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"};

} // namespace

bool loaderAddsCode(const std::vector<std::string>& environment) {
    for (const char* name : {"LD_PRELOAD", "LD_AUDIT"}) {
        const char* value = variable(environment, name);
        if (!value) continue;
        // The loader splits these lists at colons and, LD_PRELOAD, at spaces.
        std::string list(value);
        size_t at = 0;
        while (at < list.size()) {
            // Both variables are split at colons, spaces and tabs. Empty pieces, such as those
            // from "a::b", are skipped.
            size_t end = list.find_first_of(": \t", at);
            if (end == std::string::npos) end = list.size();
            std::string library = list.substr(at, end - at);
            if (!library.empty() && !linuxsys::installedByRootFollowingLinks(library)) return true;
            // Steps past the separator. When the last piece ends at the end of the string, this
            // moves past the end and the loop stops.
            at = end + 1;
        }
    }
    return false;
}

std::optional<ProcessFacts> processFacts(pid_t pid, uint64_t startTime) {
    std::optional<std::string> executable = linuxsys::executablePath(pid, startTime);
    if (!executable) return std::nullopt;
    ProcessFacts facts;
    facts.executable = *executable;
    facts.executableInstalledByRoot = linuxsys::installedByRoot(*executable);
    // The costlier reads are done only for a root-installed "java". If any of them fails, the list
    // stays empty or the launch stays unset, and heldJar then names nothing.
    if (lastComponent(*executable) == "java" && facts.executableInstalledByRoot) {
        facts.mappedFiles =
            linuxsys::mappedFiles(pid, startTime).value_or(std::vector<std::string>{});
        facts.openFiles =
            linuxsys::openFiles(pid, startTime).value_or(std::vector<linuxsys::OpenFile>{});
        facts.launch = linuxsys::processLaunch(pid, startTime, kMaxLaunchBytes);
    }
    return facts;
}

bool runsItsJdksJvm(const ProcessFacts& facts) {
    // Example: "/opt/jdk/bin/java" gives bin "/opt/jdk/bin" and libraries "/opt/jdk/lib/", which
    // "/opt/jdk/lib/server/libjvm.so" matches.
    if (lastComponent(facts.executable) != "java" || !facts.executableInstalledByRoot) return false;
    std::string bin = parent(facts.executable);
    if (lastComponent(bin) != "bin") return false;
    std::string libraries = parent(bin) + "/lib/";
    for (const std::string& mapped : facts.mappedFiles)
        if (mapped.starts_with(libraries) && mapped.ends_with("/libjvm.so")) return true;
    return false;
}

std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path) {
    struct stat info;
    // stat follows symbolic links. Only a regular file yields an identity; a directory or a
    // missing path yields none.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

std::optional<linuxsys::OpenFile> heldJar(const ProcessFacts& facts, const FileIdentity& identity) {
    if (!runsItsJdksJvm(facts) || !facts.launch || facts.launch->arguments.empty())
        return std::nullopt;
    const linuxsys::ProcessLaunch& launch = *facts.launch;
    if (loaderAddsCode(launch.environment)) return std::nullopt;
    for (const char* name : kJvmOptions)
        if (const char* value = variable(launch.environment, name); value && *value)
            return std::nullopt;
    // Drops arguments[0], the program name; the parser sees only the options and operands.
    std::vector<std::string> arguments(launch.arguments.begin() + 1, launch.arguments.end());
    auto java =
        keychain::parseJavaLaunch(arguments, variable(launch.environment, "JDK_JAVA_OPTIONS"),
                                  variable(launch.environment, "CLASSPATH"));
    if (!java || java->kind != keychain::JavaLaunch::Kind::jar || java->addsCode)
        return std::nullopt;
    // A relative jar path is resolved against launch.directory. For example, directory "/home/u"
    // and target "app.jar" give "/home/u/app.jar".
    std::string path =
        java->target.starts_with("/")
            ? java->target
            : launch.directory + (launch.directory.ends_with("/") ? "" : "/") + java->target;
    auto asked = identity(path);
    if (!asked) return std::nullopt;
    // The file the path names now must be one the process actually holds open, matched by device
    // and inode. A path that was swapped after launch names no held file.
    for (const linuxsys::OpenFile& open : facts.openFiles)
        if (open.device == asked->first && open.inode == asked->second) return open;
    return std::nullopt;
}

} // namespace javalauncher
