// SPDX-License-Identifier: Apache-2.0
// AskingApplication: how an authorization dialog names the program that asks for a right
// (polkit's details "application" and "program"), read by the authority daemon (root) from the
// kernel's records of the asking process, never from what the process says of itself.
//
// First comes what the kernel vouches for: the executable's real path (/proc/PID/exe, which
// the process cannot change), whole. A Java program is named beside it only by the launcher
// rule of JavaLauncher.h (a root-installed JDK's java running its own JVM, and a jar it was
// asked to run and holds open, named by the path it was opened at): a main class, or a jar it
// does not hold, is not named. Every name is escaped for display (<Linux/Utf8.h>): nothing
// invisible, nothing cut.
#pragma once
#include "JavaLauncher.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace authorization {

using javalauncher::ProcessFacts;

struct AskingApplication {
    // For the dialog's line: the executable's file name, or the Java program's ("app.jar (Java)").
    std::string name;
    // The whole of it: the executable's path, and the Java program's beside it
    // ("/usr/lib/jvm/.../bin/java running /opt/app/app.jar").
    std::string program;
};

// The name for the process pid that started at startTime; "process PID" when its executable
// cannot be read.
AskingApplication askingApplication(pid_t pid, uint64_t startTime);

// The name the facts give. jarIdentity finds the device and inode of a path (stat), or nothing.
AskingApplication describeApplication(const ProcessFacts& facts,
                                      const javalauncher::FileIdentity& jarIdentity);

} // namespace authorization
