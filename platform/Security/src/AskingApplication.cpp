// SPDX-License-Identifier: Apache-2.0
// The asking program's name for authorization dialogs (see the header).
#include "AskingApplication.h"

#include <Linux/Utf8.h>

namespace authorization {
namespace {

// The text after the last '/', or the whole string when there is none: "/usr/bin/java" gives
// "java", and a path ending in '/' gives "".
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Names come from the executable alone unless heldJar, checking against jarIdentity, finds a jar
// the process holds. Each part is escaped on its own before it is joined, so the " (Java)" and "
// running " text this code adds is never escaped.
AskingApplication describeApplication(const ProcessFacts& facts,
                                      const javalauncher::FileIdentity& jarIdentity) {
    AskingApplication named{linuxsys::escapedForDisplay(lastComponent(facts.executable)),
                            linuxsys::escapedForDisplay(facts.executable)};
    if (auto jar = javalauncher::heldJar(facts, jarIdentity)) {
        named.name = linuxsys::escapedForDisplay(lastComponent(jar->path)) + " (Java)";
        named.program += " running " + linuxsys::escapedForDisplay(jar->path);
    }
    return named;
}

AskingApplication askingApplication(pid_t pid, uint64_t startTime) {
    std::optional<ProcessFacts> facts = javalauncher::processFacts(pid, startTime);
    // When the process's facts cannot be read, both fields read alike: pid 4321 gives "process
    // 4321" twice.
    if (!facts) {
        std::string process = "process " + std::to_string(pid);
        return {process, process};
    }
    return describeApplication(*facts, javalauncher::fileIdentity);
}

} // namespace authorization
