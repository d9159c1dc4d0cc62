// SPDX-License-Identifier: Apache-2.0
// The status codes the File and Memory Managers return: 0 (noErr) or one of these.
#pragma once
#include <CarbonCore/MacTypes.h>

CF_EXTERN_C_BEGIN

enum {
    nsvErr = -35,           // no such volume: the volume is not mounted (any more)
    ioErr = -36,            // the system failed in a way no other code says
    bdNamErr = -37,         // a name or path the file system cannot take (too long, malformed)
    fnfErr = -43,           // the file or directory is not there
    paramErr = -50,         // a null or malformed argument (an FSRef this system did not make)
    permErr = -54,          // the caller may not reach the file
    memFullErr = -108,      // no memory for the request
    dirNFErr = -120,        // a directory on the way is not there, or is not a directory
    buffersTooSmall = -607, // the caller's buffer cannot hold the result
};

CF_EXTERN_C_END
