// The asking program's name for authorization dialogs (see the header).
#include "AskingApplication.h"

#include "KeychainJavaLaunch.h"

#include <glib.h>

#include <cstring>

namespace authorization {
namespace {

// A java launcher's command line is read up to this size (larger ones are not named).
constexpr size_t kMaxLaunchBytes = 1 << 20;

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* variable(const std::vector<std::string>& environment, const char* name) {
    size_t length = std::strlen(name);
    for (const std::string& entry : environment)
        if (entry.size() > length && entry.compare(0, length, name) == 0 && entry[length] == '=')
            return entry.c_str() + length + 1;
    return nullptr;
}

// Valid UTF-8 with no control characters, cut at a character boundary within the bound.
std::string printable(const std::string& text) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out;
    for (const char* p = valid; *p && out.size() < kMaxApplicationName;) {
        const char* next = g_utf8_next_char(p);
        gunichar c = g_utf8_get_char(p);
        if (out.size() + static_cast<size_t>(next - p) > kMaxApplicationName) break;
        if (g_unichar_iscntrl(c))
            out += '?';
        else
            out.append(p, static_cast<size_t>(next - p));
        p = next;
    }
    g_free(valid);
    return out;
}

// The Java program as its user would know it: the jar or source file's path (a relative one
// from the process's directory), or the main class's name.
std::optional<std::string> javaProgram(const linuxsys::ProcessLaunch& launch) {
    if (launch.arguments.empty()) return std::nullopt;
    std::vector<std::string> arguments(launch.arguments.begin() + 1, launch.arguments.end());
    auto java =
        keychain::parseJavaLaunch(arguments, variable(launch.environment, "JDK_JAVA_OPTIONS"),
                                  variable(launch.environment, "CLASSPATH"));
    if (!java) return std::nullopt;
    if (java->kind == keychain::JavaLaunch::Kind::mainClass) {
        std::string name = java->target;
        if (name.ends_with(".class")) name.resize(name.size() - 6);
        for (char& c : name)
            if (c == '/') c = '.';
        return name;
    }
    if (java->target.starts_with("/")) return java->target;
    return launch.directory + (launch.directory.ends_with("/") ? "" : "/") + java->target;
}

} // namespace

std::string describeApplication(const std::string& executable,
                                const std::optional<linuxsys::ProcessLaunch>& launch) {
    if (lastComponent(executable) == "java" && launch)
        if (auto program = javaProgram(*launch))
            return printable(*program + " (Java, " + executable + ")");
    return printable(executable);
}

std::string askingApplication(pid_t pid, uint64_t startTime) {
    std::optional<std::string> executable = linuxsys::executablePath(pid, startTime);
    if (!executable) return "process " + std::to_string(pid);
    std::optional<linuxsys::ProcessLaunch> launch;
    if (lastComponent(*executable) == "java")
        launch = linuxsys::processLaunch(pid, startTime, kMaxLaunchBytes);
    return describeApplication(*executable, launch);
}

} // namespace authorization
