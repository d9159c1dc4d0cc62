// SPDX-License-Identifier: Apache-2.0
// SecTrustedApplication: an application an ACL trusts, named by the path of its file and known
// by the SHA-256 of that file's contents, so that a changed file at the same path is no longer
// trusted; a jar signed with jarsigner is known by its signer's certificate and its Main-Class
// instead, so that a rebuild signed by the same key (anywhere) is still the application, and
// one signed by another key, or altered since it was signed, is not. A jar is signed only as
// the JVM would check it: one signer, SHA-256 or stronger, every entry in the signed manifest
// with its digest; anything less is known by its contents.
//
// The calling application (a NULL path below) is
// - a Java program, when the process is a JDK's java launcher the administrator installed,
//   running its own JVM: the jar it was asked to run with -jar and holds open, read from the
//   file the process has, not from the path (a jar put back at the path afterwards is not it),
//   named by the path it was opened at. Nothing else the JVM runs can be told: a main class, a
//   source file, a jar with an agent, a boot class path, modules or a flags file beside it,
//   JVM options from JAVA_TOOL_OPTIONS or _JAVA_OPTIONS cannot be named;
// - nothing, for any other JVM: a program named java, a JDK of the user's own, a program that
//   loaded libjvm.so;
// - a program run from an application bundle (its executable in Name.app/Contents/MacOS, as
//   the application shell is), even a JVM: the bundle's executable;
// - any other program: its running executable (/proc/self/exe).
// A program the dynamic loader added a library to that root did not install (LD_PRELOAD,
// LD_AUDIT) cannot be named either. What cannot be named trusts nothing and is asked about.
// The calling application is found once for the life of the process.
#pragma once
#include <Security/SecBase.h>

CF_EXTERN_C_BEGIN

CFTypeID SecTrustedApplicationGetTypeID(void);

// The application at path (NULL: the calling application, above), with the SHA-256 of its
// file's contents as they are now. path must be absolute and name a regular file (links are
// followed): errSecParam for a relative path, a file that cannot be read, anything that is not
// a regular file (a directory, a device, a FIFO: refused at once, without reading or waiting),
// or a calling application that cannot be named.
OSStatus SecTrustedApplicationCreateFromPath(const char* path, SecTrustedApplicationRef* app);

// The application's data: its path as UTF-8, without a terminator.
OSStatus SecTrustedApplicationCopyData(SecTrustedApplicationRef appRef, CFDataRef* data);

CF_EXTERN_C_END
