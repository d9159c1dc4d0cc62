// SPDX-License-Identifier: Apache-2.0
// JavaLauncher: which Java program a process runs, as far as the kernel vouches for it; the one
// rule both the authorization dialog (AskingApplication.h) and the keychain's trusted
// applications (KeychainApplication.h) name a Java program by.
//
// A process runs a Java program only where its executable is a JDK's java launcher the
// administrator installed (<jdk>/bin/java, owned by root at every level and writable by no one
// else) and it has mapped that JDK's own libjvm.so (<jdk>/lib/.../libjvm.so); and the program is
// only a jar the launcher was asked to run with -jar and holds open (the open file's device and
// inode matched with the file the path names). Nothing is named where other code may run
// beside the jar from the launch itself: agents, additions to the boot class path, patched or
// added modules, another system class loader, a flags file (KeychainJavaLaunch.h), or an
// environment that has the JVM add options (JAVA_TOOL_OPTIONS, _JAVA_OPTIONS) or the dynamic
// loader add a library (loaderAddsCode). A main class, a source file, or a jar that is not held
// names nothing: the JVM holds no file that says which code it runs.
#pragma once
#include <Linux/ProcessImage.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace javalauncher {

// The facts the rule rests on, as read from /proc (apart for the tests).
struct ProcessFacts {
    std::string executable;
    bool executableInstalledByRoot = false;
    std::vector<std::string> mappedFiles;
    std::vector<linuxsys::OpenFile> openFiles;
    std::optional<linuxsys::ProcessLaunch> launch; // read only for a JDK's launcher
};

// The facts of the process pid that started at startTime: the executable alone, unless it is a
// java installed by root; none when its executable cannot be read (errno set).
std::optional<ProcessFacts> processFacts(pid_t pid, uint64_t startTime);

// Whether a process started with that environment ("NAME=value" entries) had the dynamic
// loader add a library the administrator did not install (LD_PRELOAD, LD_AUDIT naming one that
// is not installedByRootFollowingLinks, <Linux/ProcessImage.h>): code no file of the program
// accounts for.
bool loaderAddsCode(const std::vector<std::string>& environment);

// Whether the executable is a JDK's launcher running its own JVM.
bool runsItsJdksJvm(const ProcessFacts& facts);

// A path's file as device and inode (stat, a regular file only), or nothing.
using FileIdentity = std::function<std::optional<std::pair<dev_t, ino_t>>(const std::string&)>;
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path);

// The Java program by the rule above: the open file of the jar the launcher runs (its path as
// the process opened it, its device, inode and descriptor); nothing when it runs none that can
// be told.
std::optional<linuxsys::OpenFile> heldJar(const ProcessFacts& facts,
                                          const FileIdentity& identity = fileIdentity);

} // namespace javalauncher
