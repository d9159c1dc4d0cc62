// SPDX-License-Identifier: Apache-2.0
// The search of one volume for a file that is no longer where it was: outward from where it
// was last seen, at the speed of a directory walk, bounded in time rather than in entries.
#pragma once
#include <Linux/Directory.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace carboncore {

// Shown each entry the search lists: the path of its directory and the entry as listed (a
// mount point lists the inode of the directory it covers; on an overlay, whose listings may
// show other inodes than its files, the inode is the file's own). True takes the entry: the
// search ends with its path.
using EntryTest =
    std::function<bool(const std::string& directory, const linuxsys::DirectoryEntryView& entry)>;

// The path of name in directory.
std::string joinPath(const std::string& directory, std::string_view name);

// Where a search looks.
struct SearchArea {
    std::string start;   // where the file was last seen: a directory at or under top
    std::string top;     // the outermost directory looked in (a volume's mount point)
    uint64_t device = 0; // the volume: directories of other devices are never entered
};

using SearchClock = std::chrono::steady_clock;

// The deadline of a search that starts now: kFSSearchSeconds from now.
SearchClock::time_point searchDeadline();

// Looks through the area outward from start (or, when start is gone, from its nearest
// ancestor still there), listing each directory once, in this order:
//   1. start itself (the file renamed in place);
//   2. the directories next to it: its parent's own entries, then its subdirectories and
//      its parent's other subdirectories, the one changed nearest in time to start first (a
//      move changes the directory it leaves and the one it enters at the same moment);
//   3. each ancestor's own entries, up to top;
//   4. the subtree of start, then of its parent, and so on up to top's, breadth first, each
//      directory once.
// Ends at the first entry `wanted` takes (its path), or with nothing once every directory of
// the area was listed or the deadline passed.
std::optional<std::string> searchVolume(const SearchArea& area, const EntryTest& wanted,
                                        SearchClock::time_point deadline);

} // namespace carboncore
