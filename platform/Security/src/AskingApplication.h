// AskingApplication: how an authorization dialog names the program that asks for a right
// (polkit's "application" detail), read by the authority daemon (root) from the kernel's
// records of the asking process.
//
// It is the executable's path (/proc/PID/exe, which the process cannot change); for the java
// launcher, the Java program it was asked to run, read from its arguments as the launcher reads
// them (KeychainJavaLaunch.h) with the launcher's path beside it: "/opt/app/app.jar (Java,
// /usr/lib/jvm/java-17-openjdk-amd64/bin/java)", "com.example.Main (Java, ...)". Arguments are
// the process's own word (it may rewrite them), so the launcher's path always stays in the name.
// Bytes that are not UTF-8 and control characters are replaced; at most kMaxApplicationName
// bytes.
#pragma once
#include <Linux/ProcessImage.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace authorization {

inline constexpr size_t kMaxApplicationName = 1024;

// The name for the process pid that started at startTime; "process PID" when its executable
// cannot be read.
std::string askingApplication(pid_t pid, uint64_t startTime);

// The name for a process running executable, started as launch says (none: not known).
std::string describeApplication(const std::string& executable,
                                const std::optional<linuxsys::ProcessLaunch>& launch);

} // namespace authorization
