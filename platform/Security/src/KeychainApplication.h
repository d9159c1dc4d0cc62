// KeychainApplication: applications as trusted applications name them (a regular file and the
// SHA-256 of its contents), and the calling application.
//
// The calling application is
// - for the java launcher (an executable named "java" with libjvm.so loaded, outside an
//   application bundle) the Java program it runs, read from its command line (at most 1 MiB;
//   KeychainJavaLaunch.h): the jar given to -jar; the source file of a source-file program;
//   else the main class's code source, the first class path entry that holds the class: a jar
//   (an entry that is no directory; a wildcard "dir/*" stands for the jars the directory
//   lists), or, in a directory, the class's own file ("dir/a/b/Main.class"). Its path is the
//   file's real path (links resolved, a relative one from the current directory). A Java
//   program that cannot be told (an argument file, a module's main class, a main class on no
//   entry of its class path) is no application that can be named;
// - for every other program, and for any program run from an application bundle (its
//   executable in Name.app/Contents/MacOS, NSBundle.h: the bundle's executable), the running
//   executable (/proc/self/exe).
// It is found once and kept for the life of the process.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace keychain {

struct Application {
    std::string path;
    std::array<uint8_t, 32> sha256{};
};

// The SHA-256 of a regular file's contents (links followed); none with errno set for anything
// else (EISDIR, EINVAL: a device, a FIFO, a socket), without reading from it or waiting on it.
std::optional<std::array<uint8_t, 32>> sha256OfFile(const char* path);

// The calling application (above); none when it cannot be named.
std::optional<Application> callingApplication();

} // namespace keychain
