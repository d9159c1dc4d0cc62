// SPDX-License-Identifier: Apache-2.0
// FSPathMakeRef and FSRefMakePath: a path to an identity and the identity to its current path.
#include "FileIdentity.h"

#include <cerrno>
#include <cstring>

using namespace carboncore;

// Only the directories of path are resolved, so a final symbolic link gives the link's own
// identity. The absolute path is remembered under that identity so a later FSRefMakePath checks it
// first. isDirectory may be null.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
    if (!path || !ref) return paramErr;
    std::string given(reinterpret_cast<const char*>(path));
    if (given.empty()) return fnfErr;
    auto absolute = absolutePath(given);
    // absolutePath leaves errno set when it fails, and statusOfErrno takes the errno negated.
    if (!absolute) return statusOfErrno(-errno);
    IdentityResult made = identityOfPath(*absolute);
    if (made.error != 0) return statusOfErrno(made.error);
    encodeRef(made.identity, ref);
    rememberPath(made.identity.device, made.identity.inode, *absolute);
    if (isDirectory) *isDirectory = made.identity.isDirectory;
    return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
    if (!ref || !path) return paramErr;
    auto identity = decodeRef(ref);
    if (!identity) return paramErr;
    PathResult found = currentPath(*identity);
    if (found.error != noErr) return found.error;
    // The terminating NUL is counted: a 10-byte path needs maxPathSize of at least 11.
    if (found.path.size() + 1 > maxPathSize) return buffersTooSmall;
    std::memcpy(path, found.path.c_str(), found.path.size() + 1);
    return noErr;
}
