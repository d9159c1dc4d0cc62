// SPDX-License-Identifier: Apache-2.0
// The scalar and string types of the Carbon calls: status codes, sizes, memory blocks and the
// length-prefixed (Pascal) strings.
#pragma once
#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN

typedef SInt16 OSErr; // a File or Memory Manager status: 0 or a negative code
typedef SInt32 OSStatus;
typedef long Size; // a block's length in bytes
typedef char* Ptr;
typedef Ptr* Handle; // a movable block: a pointer to the pointer to its bytes

// Pascal strings: one length byte, then that many bytes of text (no terminating NUL).
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStr255Param;

enum { noErr = 0 };

CF_EXTERN_C_END
