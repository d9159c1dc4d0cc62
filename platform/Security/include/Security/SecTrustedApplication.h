// SecTrustedApplication: an application an ACL trusts, named by the path of its file and known
// by the SHA-256 of that file's contents, so that a changed file at the same path is no longer
// trusted.
//
// The calling application (a NULL path below) is
// - a Java program, when the process is the java launcher (an executable named "java" with the
//   JVM's libjvm.so loaded): the jar given to -jar; the source file of a source-file program;
//   else the main class's code source: the first entry of its class path (-cp, -classpath,
//   --class-path, else CLASSPATH, else the current directory) that holds the main class: a
//   jar, or, for a class directory, the main class's own file in it
//   ("DIR/com/example/Main.class"). Two Java programs on one JVM are two applications; two main
//   classes of one jar are one. The path is the file's real path. A Java program that cannot be
//   told (its command line read past 1 MiB, an @argument file, a module's main class, a main
//   class on no class path entry) cannot be named;
// - a program run from an application bundle (its executable in Name.app/Contents/MacOS, as
//   the application shell is), even a JVM: the bundle's executable;
// - any other program: its running executable (/proc/self/exe).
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
