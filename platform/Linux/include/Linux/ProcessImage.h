// ProcessImage: what the running process is, as the kernel shows it: its executable, its
// command line and the shared libraries loaded in it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace linuxsys {

// The running executable's path, links resolved (/proc/self/exe); none with errno set.
std::optional<std::string> executablePath();

// The process's arguments, the program's name first (/proc/self/cmdline), reading at most
// maxBytes: none with errno set when they cannot be read, E2BIG when they are longer.
std::optional<std::vector<std::string>> commandLine(size_t maxBytes);

// Whether a shared library of that name (its soname, or the name it was loaded by) is loaded
// in the process. Asking never loads it.
bool libraryLoaded(const char* name);

} // namespace linuxsys
