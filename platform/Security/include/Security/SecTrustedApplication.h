// SecTrustedApplication: an application an ACL trusts, named by its executable's path and
// known by the SHA-256 of the executable's contents, so that a changed executable at the same
// path is no longer trusted.
#pragma once
#include <Security/SecBase.h>

CF_EXTERN_C_BEGIN

CFTypeID SecTrustedApplicationGetTypeID(void);

// The application at path (NULL: the calling process's executable, /proc/self/exe), with the
// SHA-256 of its contents as they are now. errSecParam for a path that is not absolute, or a
// file that cannot be read.
OSStatus SecTrustedApplicationCreateFromPath(const char* path, SecTrustedApplicationRef* app);

// The application's data: its path as UTF-8, without a terminator.
OSStatus SecTrustedApplicationCopyData(SecTrustedApplicationRef appRef, CFDataRef* data);

CF_EXTERN_C_END
