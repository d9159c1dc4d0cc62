// Listing a directory through a descriptor: names with their kinds, without "." and "..".
#pragma once
#include <Linux/UniqueFd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linuxsys {

struct DirectoryEntry {
    std::string name;
    unsigned char type; // DT_DIR, DT_REG, DT_LNK...: never DT_UNKNOWN
    uint64_t inode = 0; // as the directory lists it; a mount point lists the covered directory
    bool isDirectory() const;
    bool isRegular() const;
};

// The entries of the directory open as dir, which the call takes over and closes. A kind that
// the file system does not report is looked up without following links; an entry that goes
// meanwhile is left out. Nothing, with errno set, when the directory cannot be read; an
// invalid dir (the result of a failed open) gives nothing with the open's errno left as it was.
std::optional<std::vector<DirectoryEntry>> readDirectory(UniqueFd dir);

} // namespace linuxsys
