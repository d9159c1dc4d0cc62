// SPDX-License-Identifier: Apache-2.0
// A directory root keeps for one user, as the desktop's media directory /media/<user>: owned
// by root (so that the user cannot put a link where root will mount), entered and listed by
// that user alone through an access control list entry.
#pragma once
#include <string>
#include <sys/types.h>

namespace linuxsys {

// Makes path (its parent must exist) or takes the one there when it is a directory owned by
// root, not a link, and gives it the mode rwx for root and the entry r-x for uid only. 0 or
// an errno value (ENOTDIR, EPERM for a directory someone else owns...).
int makeDirectoryForUser(const std::string& path, uid_t uid);

} // namespace linuxsys
