// SPDX-License-Identifier: Apache-2.0
// RegularFile: a file opened for reading only when it is a regular file, checked on the file
// itself and not on its name, without opening anything else: a device's driver is never
// opened (nothing of a tape's rewind or a watchdog's start), a FIFO never blocks.
#pragma once
#include <Linux/UniqueFd.h>

namespace linuxsys {

// The file at path (links followed) open for reading, close-on-exec. An invalid descriptor
// with errno set when it cannot be opened (ENOENT, EACCES...), EISDIR for a directory and
// EINVAL for anything else that is not a regular file (a device, a FIFO, a socket).
UniqueFd openRegularFile(const char* path);

} // namespace linuxsys
