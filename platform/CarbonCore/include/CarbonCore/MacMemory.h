// SPDX-License-Identifier: Apache-2.0
// Memory Manager: relocatable blocks (handles) and Pascal-to-C string copies.
//
// A Handle points at a master pointer that points at the block's bytes. The block's size is
// kept with it, so GetHandleSize needs nothing else. Blocks never move here.
#pragma once
#include <CarbonCore/MacTypes.h>

CF_EXTERN_C_BEGIN

// A new block of byteCount bytes, zeroed; NULL when byteCount is negative or no memory is left.
Handle NewHandle(Size byteCount);

// Frees the block and its master pointer; NULL does nothing.
void DisposeHandle(Handle h);

// The block's size in bytes; 0 for NULL.
Size GetHandleSize(Handle h);

// Copies the Pascal string src into dst as a NUL-terminated C string (dst needs src[0] + 1
// bytes; the two may be the same buffer). dst is returned; a NULL src gives an empty string.
char* p2cstrcpy(char* dst, ConstStr255Param src);

CF_EXTERN_C_END
