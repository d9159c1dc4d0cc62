// SPDX-License-Identifier: Apache-2.0
// ProcessImage: what the running process is, as the kernel shows it: its executable, its
// command line and the shared libraries loaded in it; and another process's executable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace linuxsys {

// The running executable's path, links resolved (/proc/self/exe); none with errno set.
std::optional<std::string> executablePath();

// Another process's executable (/proc/PID/exe), as the kernel recorded it when the process
// started it (the process cannot change it); reading it needs the right to trace the process
// (root, or its user). Given only while PID is still the process that started at startTime
// (clock ticks after boot, processStartTime of <Linux/UnixSocket.h>): none with errno set,
// ESRCH when that process is gone.
std::optional<std::string> executablePath(pid_t pid, uint64_t startTime);

// The process's arguments, the program's name first (/proc/self/cmdline), reading at most
// maxBytes: none with errno set when they cannot be read, E2BIG when they are longer.
std::optional<std::vector<std::string>> commandLine(size_t maxBytes);

// How another process was started, as /proc shows it: its arguments (the program's name
// first), its environment ("NAME=value" entries) and its current directory. Each list is read
// with the bound maxBytes (E2BIG when longer); given only while PID is still the process that
// started at startTime (ESRCH otherwise). Reading them needs the right to trace the process.
// A process may rewrite its own arguments: they are its word, not the kernel's record.
struct ProcessLaunch {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string directory;
};
std::optional<ProcessLaunch> processLaunch(pid_t pid, uint64_t startTime, size_t maxBytes);

// The files another process holds, as the kernel records them: the paths of the files mapped
// into it (/proc/PID/maps: its executable, the shared libraries it loaded), and the files it
// has open (/proc/PID/fd: each one's path when opened, its descriptor, and the device and inode
// of the very file it has, which a later rename or replacement at that path does not change;
// /proc/PID/fd/DESCRIPTOR opens that file, not the one at the path). Given only
// while PID is still the process that started at startTime (ESRCH otherwise); reading them
// needs the right to trace the process.
struct OpenFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int descriptor = -1;
};
std::optional<std::vector<std::string>> mappedFiles(pid_t pid, uint64_t startTime);
std::optional<std::vector<OpenFile>> openFiles(pid_t pid, uint64_t startTime);

// Whether the file at path, and every folder above it, belongs to root and no one else may
// write to it: what only the administrator installed. A symbolic link on the way fails.
bool installedByRoot(const std::string& path);

// As installedByRoot, for a path that may lead through symbolic links (/bin/sh, a library's
// soname): each link on the way belongs to root too, in folders only root may change, so that
// the path leads where it does now for as long as root wants it to.
bool installedByRootFollowingLinks(const std::string& path);

// Whether a shared library of that name (its soname, or the name it was loaded by) is loaded
// in the process. Asking never loads it.
bool libraryLoaded(const char* name);

} // namespace linuxsys
