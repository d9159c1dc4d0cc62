// SPDX-License-Identifier: Apache-2.0
// KeychainApplication: applications as trusted applications name them (a regular file, the
// SHA-256 of its contents and, for a jar signed with jarsigner, its signer: JarSignature.h),
// and the calling application.
//
// The calling application is
// - for a JDK's java launcher running its own JVM outside an application bundle, the Java
//   program by the launcher rule of JavaLauncher.h: the jar it was asked to run with -jar and
//   holds open, read from the file the process has (/proc/self/fd), whatever the path names
//   now, and named by the path it was opened at. A Java program that rule cannot tell (a main
//   class, a source file, a jar not held, an agent or other code added by the launch or its
//   environment) is no application that can be named: what it asks for is asked about;
// - for any other JVM outside a bundle (an executable named java, or one with libjvm.so loaded:
//   a JDK of the user's own, a program that loaded a JVM), nothing: it is asked about;
// - for every other program, and for any program run from an application bundle (its
//   executable in Name.app/Contents/MacOS, NSBundle.h: the bundle's executable), the running
//   executable (/proc/self/exe).
//   A program the dynamic loader added a library to that the administrator did not install
//   (JavaLauncher.h's loaderAddsCode) is none: it is asked about.
// It is found once and kept for the life of the process.
#pragma once
#include "JarSignature.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace keychain {

struct Application {
    std::string path;
    std::array<uint8_t, 32> sha256{};
    // For a jar validly signed: who signed it and the program's name.
    std::optional<JarSigner> signer;
};

// The SHA-256 of a regular file's contents (links followed); none with errno set for anything
// else (EISDIR, EINVAL: a device, a FIFO, a socket), without reading from it or waiting on it.
std::optional<std::array<uint8_t, 32>> sha256OfFile(const char* path);

// The application a regular file is (its contents' SHA-256, and its signer when it is a signed
// jar), named by path; none with errno set as for sha256OfFile.
std::optional<Application> applicationOfFile(const char* path);

// The calling application (above); none when it cannot be named.
std::optional<Application> callingApplication();

// Whether the application is the one a trusted application names: a signed one by the same
// signer and name, any other by the same SHA-256 at the same file (namesFile: whether the
// trusted path names the application's file).
bool sameApplication(const Application& trusted, const Application& application,
                     bool (*namesFile)(const std::string& trusted, const std::string& path));

} // namespace keychain
