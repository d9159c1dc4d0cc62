// SPDX-License-Identifier: Apache-2.0
// The outward search of a volume: the directories next to where a file was last seen first
// (ordered by when they changed), then each ancestor, then ever larger subtrees, every
// directory listed once straight from the kernel's records and none of another volume
// entered, until the test takes an entry or the time is up.
#include "VolumeSearch.h"

#include "FileIdentity.h"

#include <CarbonCore/Files.h>
#include <Linux/UniqueFd.h>

#include <algorithm>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace carboncore {

std::string joinPath(const std::string& directory, std::string_view name) {
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path = directory;
    if (directory != "/") path += '/';
    path += name;
    return path;
}

SearchClock::time_point searchDeadline() {
    return SearchClock::now() + std::chrono::seconds(kFSSearchSeconds);
}

namespace {

// Entries listed between two looks at the clock inside one directory.
constexpr unsigned kEntriesPerClockLook = 4096;

bool isUnder(const std::string& path, const std::string& top) {
    if (top == "/") return path.starts_with('/');
    return path == top ||
           (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// What the walk needs to know of a directory before listing it.
struct DirectoryStatus {
    uint64_t device;
    int64_t changedNs; // its status change time (a move in or out of it sets it)
};

std::optional<DirectoryStatus> directoryStatus(const std::string& path) {
    struct statx status;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_CTIME, &status) != 0 ||
        !S_ISDIR(status.stx_mode))
        return std::nullopt;
    return DirectoryStatus{makedev(status.stx_dev_major, status.stx_dev_minor),
                           status.stx_ctime.tv_sec * 1'000'000'000 + status.stx_ctime.tv_nsec};
}

class Walk {
  public:
    Walk(const SearchArea& area, const EntryTest& wanted, SearchClock::time_point deadline)
        : area_(area), wanted_(wanted), deadline_(deadline) {}

    std::optional<std::string> run() {
        std::string top = area_.top;
        std::string start = isUnder(area_.start, top) ? area_.start : top;
        // The start, or its nearest ancestor that is still a directory of the volume.
        std::optional<DirectoryStatus> startStatus;
        while (!(startStatus = directoryStatus(start)) || startStatus->device != area_.device) {
            if (start == top || start == "/") return std::nullopt;
            start = parentOf(start);
        }
        struct statfs volume;
        listedInodesDiffer_ =
            ::statfs(start.c_str(), &volume) != 0 || volume.f_type == OVERLAYFS_SUPER_MAGIC;

        if (!list(start)) return found_;
        std::string parent = start == top || start == "/" ? std::string() : parentOf(start);
        if (!parent.empty() && !list(parent)) return found_;
        for (const auto& next : nextTo(start, parent, startStatus->changedNs))
            if (!list(next)) return found_;
        for (std::string dir = parent; !dir.empty() && dir != top && dir != "/";) {
            dir = parentOf(dir);
            if (!list(dir)) return found_;
        }
        for (std::string dir = start;; dir = parentOf(dir)) {
            if (!walkSubtree(dir)) return found_;
            if (dir == top || dir == "/") return std::nullopt;
        }
    }

  private:
    struct Listed {
        uint64_t inode = 0;
        std::vector<std::string> subdirectories;
    };

    bool over() const { return found_ || expired_; }

    bool outOfTime() {
        if (SearchClock::now() >= deadline_) expired_ = true;
        return expired_;
    }

    // The subdirectories of start and the other subdirectories of parent (both listed), the
    // one whose change time is nearest to start's first.
    std::vector<std::string> nextTo(const std::string& start, const std::string& parent,
                                    int64_t startChangedNs) {
        std::vector<std::pair<int64_t, std::string>> found;
        auto add = [&](const std::string& dir, const std::string& except) {
            auto listed = listed_.find(dir);
            if (listed == listed_.end()) return;
            for (const auto& name : listed->second.subdirectories) {
                std::string path = joinPath(dir, name);
                if (path == except) continue;
                auto status = directoryStatus(path);
                if (!status || status->device != area_.device) continue;
                int64_t distance = status->changedNs - startChangedNs;
                found.emplace_back(distance < 0 ? -distance : distance, std::move(path));
            }
        };
        add(start, {});
        if (!parent.empty()) add(parent, start);
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> paths;
        paths.reserve(found.size());
        for (auto& [distance, path] : found)
            paths.push_back(std::move(path));
        return paths;
    }

    // Lists the directory at path once, its subdirectories kept for the walk. False once the
    // search is over (an entry taken, or out of time).
    bool list(const std::string& path) {
        if (listed_.count(path)) return !over();
        if (outOfTime()) return false;
        linuxsys::UniqueFd fd(
            ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_dev != area_.device) return true;
        Listed& listed = listed_[path];
        listed.inode = status.st_ino;
        scan(fd.get(), path, listed.subdirectories);
        return !over();
    }

    // The entries of the directory open as fd through the test, its subdirectories' names
    // into subdirectories.
    void scan(int fd, const std::string& path, std::vector<std::string>& subdirectories) {
        unsigned untilClock = kEntriesPerClockLook;
        linuxsys::scanDirectory(fd, [&](const linuxsys::DirectoryEntryView& entry) {
            if (--untilClock == 0) {
                untilClock = kEntriesPerClockLook;
                if (outOfTime()) return false;
            }
            linuxsys::DirectoryEntryView shown = entry;
            if (listedInodesDiffer_) {
                struct stat status;
                if (::fstatat(fd, entry.name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                    return true;
                shown.inode = status.st_ino;
            }
            if (wanted_(path, shown)) {
                found_ = joinPath(path, entry.name);
                return false;
            }
            if (entry.type == DT_DIR) subdirectories.emplace_back(entry.name);
            return true;
        });
    }

    // Breadth first through the subtree of root, leaving out the subtrees walked before.
    // False once the search is over.
    bool walkSubtree(const std::string& root) {
        std::deque<std::string> queue{root};
        std::vector<std::string> subdirectories;
        while (!queue.empty()) {
            if (outOfTime()) return false;
            std::string dir = std::move(queue.front());
            queue.pop_front();
            subdirectories.clear();
            const std::vector<std::string>* below = &subdirectories;
            if (auto listed = listed_.find(dir); listed != listed_.end()) {
                if (!walked_.insert(listed->second.inode).second) continue;
                below = &listed->second.subdirectories;
            } else {
                linuxsys::UniqueFd fd(
                    ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat status;
                if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_dev != area_.device ||
                    !walked_.insert(status.st_ino).second)
                    continue;
                scan(fd.get(), dir, subdirectories);
                if (over()) return false;
            }
            for (const auto& name : *below)
                queue.push_back(joinPath(dir, name));
        }
        return true;
    }

    const SearchArea& area_;
    const EntryTest& wanted_;
    SearchClock::time_point deadline_;
    bool listedInodesDiffer_ = false;
    std::unordered_map<std::string, Listed> listed_; // by path: entries already through the test
    std::unordered_set<uint64_t> walked_;            // by inode: subtrees already walked
    std::optional<std::string> found_;
    bool expired_ = false;
};

} // namespace

std::optional<std::string> searchVolume(const SearchArea& area, const EntryTest& wanted,
                                        SearchClock::time_point deadline) {
    return Walk(area, wanted, deadline).run();
}

} // namespace carboncore
