// The asking program's name for authorization dialogs (see the header).
#include "AskingApplication.h"

#include "KeychainJavaLaunch.h"

#include <Linux/Utf8.h>

#include <cstring>
#include <sys/stat.h>

namespace authorization {
namespace {

// A java launcher's command line is read up to this size (larger ones name no program).
constexpr size_t kMaxLaunchBytes = 1 << 20;

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

const char* variable(const std::vector<std::string>& environment, const char* name) {
    size_t length = std::strlen(name);
    for (const std::string& entry : environment)
        if (entry.size() > length && entry.compare(0, length, name) == 0 && entry[length] == '=')
            return entry.c_str() + length + 1;
    return nullptr;
}

// Whether the executable is a JDK's launcher running its own JVM: <jdk>/bin/java, installed by
// root, with <jdk>/lib/.../libjvm.so mapped into the process.
bool runsItsJdksJvm(const ProcessFacts& facts) {
    if (lastComponent(facts.executable) != "java" || !facts.executableInstalledByRoot) return false;
    std::string bin = parent(facts.executable);
    if (lastComponent(bin) != "bin") return false;
    std::string libraries = parent(bin) + "/lib/";
    for (const std::string& mapped : facts.mappedFiles)
        if (mapped.starts_with(libraries) && mapped.ends_with("/libjvm.so")) return true;
    return false;
}

// The jar the launcher was asked to run, as the path it holds it open by; nothing when it was
// asked for something else, or does not hold that very file.
std::optional<std::string>
heldJar(const ProcessFacts& facts,
        const std::function<std::optional<std::pair<dev_t, ino_t>>(const std::string&)>& identity) {
    if (!facts.launch || facts.launch->arguments.empty()) return std::nullopt;
    const linuxsys::ProcessLaunch& launch = *facts.launch;
    std::vector<std::string> arguments(launch.arguments.begin() + 1, launch.arguments.end());
    auto java =
        keychain::parseJavaLaunch(arguments, variable(launch.environment, "JDK_JAVA_OPTIONS"),
                                  variable(launch.environment, "CLASSPATH"));
    if (!java || java->kind != keychain::JavaLaunch::Kind::jar) return std::nullopt;
    std::string path =
        java->target.starts_with("/")
            ? java->target
            : launch.directory + (launch.directory.ends_with("/") ? "" : "/") + java->target;
    auto asked = identity(path);
    if (!asked) return std::nullopt;
    for (const linuxsys::OpenFile& open : facts.openFiles)
        if (open.device == asked->first && open.inode == asked->second) return open.path;
    return std::nullopt;
}

} // namespace

AskingApplication describeApplication(
    const ProcessFacts& facts,
    const std::function<std::optional<std::pair<dev_t, ino_t>>(const std::string&)>& jarIdentity) {
    AskingApplication named{linuxsys::escapedForDisplay(lastComponent(facts.executable)),
                            linuxsys::escapedForDisplay(facts.executable)};
    if (!runsItsJdksJvm(facts)) return named;
    if (auto jar = heldJar(facts, jarIdentity)) {
        named.name = linuxsys::escapedForDisplay(lastComponent(*jar)) + " (Java)";
        named.program += " running " + linuxsys::escapedForDisplay(*jar);
    }
    return named;
}

AskingApplication askingApplication(pid_t pid, uint64_t startTime) {
    ProcessFacts facts;
    std::optional<std::string> executable = linuxsys::executablePath(pid, startTime);
    if (!executable) {
        std::string process = "process " + std::to_string(pid);
        return {process, process};
    }
    facts.executable = *executable;
    facts.executableInstalledByRoot = linuxsys::installedByRoot(*executable);
    if (lastComponent(*executable) == "java" && facts.executableInstalledByRoot) {
        facts.mappedFiles =
            linuxsys::mappedFiles(pid, startTime).value_or(std::vector<std::string>{});
        facts.openFiles =
            linuxsys::openFiles(pid, startTime).value_or(std::vector<linuxsys::OpenFile>{});
        facts.launch = linuxsys::processLaunch(pid, startTime, kMaxLaunchBytes);
    }
    return describeApplication(
        facts, [](const std::string& path) -> std::optional<std::pair<dev_t, ino_t>> {
            struct stat info;
            if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
            return std::pair{info.st_dev, info.st_ino};
        });
}

} // namespace authorization
