// SPDX-License-Identifier: Apache-2.0
// Listing a directory through a descriptor: names with their kinds, without "." and "..",
// either as a list or visited one at a time straight from the kernel's records (getdents64),
// which is what a walk of a large tree needs.
#pragma once
#include <Linux/UniqueFd.h>

#include <cstddef>
#include <cstdint>
#include <dirent.h> // DT_DIR, DT_REG...
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// One entry as the kernel lists it, shown to a visitor: valid only during the visit. The
// name is followed by a NUL in memory (name.data() may be passed to a call that takes a C
// string).
struct DirectoryEntryView {
    std::string_view name;
    unsigned char type; // DT_DIR, DT_REG, DT_LNK...; DT_UNKNOWN only from directoryRecords
    uint64_t inode;     // as the directory lists it; a mount point lists the covered directory
};

// What a visitor answers: true for the next entry, false to stop.
using EntryVisitor = std::function<bool(const DirectoryEntryView& entry)>;

// The entries of a buffer of getdents64 records (length bytes), "." and ".." left out, in the
// kernel's order until visit stops. False when a record does not hold together (shorter than
// its header, running past the buffer, a name without its NUL, empty or holding a '/'): the records
// from there on are not shown.
bool directoryRecords(const void* records, size_t length, const EntryVisitor& visit);

// Visits the entries of the directory open as dirFd (which stays open; read from its current
// offset) as the kernel gives them, without a list and without a call per entry. A kind the
// file system does not report is looked up without following links, and an entry that goes
// meanwhile is left out, as by readDirectory. 0 when every entry was visited or the visitor
// stopped; a negative errno when the directory could not be read (entries may have been
// visited).
int scanDirectory(int dirFd, const EntryVisitor& visit);

} // namespace linuxsys
