// SPDX-License-Identifier: Apache-2.0
// The search for a moved file that cannot be opened by its handle (a child without
// CAP_DAC_READ_SEARCH): where it looks first, outward from the file's old directory, and that
// no count of entries stops it.
#include "FileRefSupport.h"

#include <TestSupport/TestSupport.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace carboncoretest;
namespace fs = std::filesystem;

namespace {

// A tree around the file's old directory: root/home/old held the file; below it a deep
// subtree, beside it two siblings, and a cousin subtree under root/up.
class Tree {
  public:
    Tree() {
        for (const char* dir : {"home/old/a/b/c", "home/sib1", "home/sib2", "up/x/y"})
            fs::create_directories(dir_.file(dir));
        root_ = fs::canonical(dir_.path()).string();
        std::ofstream(at("home/old/file")) << "x";
        ref_ = refOf(at("home/old/file"));
    }

    std::string at(const std::string& place) const { return root_ + "/" + place; }

    // The file linked at each place in turn (the first link made `pause` before the others)
    // and then gone from its old path: each link names it, so the one the search meets first
    // is the answer. That path, relative to the root.
    std::string foundAfterLinkingTo(const std::vector<std::string>& places,
                                    std::chrono::milliseconds pause = {}) {
        for (size_t i = 0; i < places.size(); ++i) {
            if (i == 1) std::this_thread::sleep_for(pause);
            fs::create_hard_link(at("home/old/file"), at(places[i]));
        }
        fs::remove(at("home/old/file"));
        std::string found = withoutHandleCapability([&] { return pathOf(ref_); });
        return found.starts_with(root_ + "/") ? found.substr(root_.size() + 1) : found;
    }

  private:
    testsupport::TempDir dir_{"search"};
    std::string root_;
    FSRef ref_{};
};

} // namespace

TEST(SearchOrder, OutwardFromTheOldDirectory) {
    struct Case {
        const char* what;
        std::vector<std::string> links;
        std::string found;
    } cases[] = {
        {"renamed in place: the old directory first",
         {"up/x/y/file", "home/sib1/file", "home/old/renamed"},
         "home/old/renamed"},
        {"moved up: the parent's own entries before the siblings",
         {"home/sib1/file", "home/old/a/file", "home/file"},
         "home/file"},
        {"into a sibling: before the old directory's deeper subtree",
         {"home/old/a/b/c/file", "home/sib2/file"},
         "home/sib2/file"},
        {"into a subdirectory: beside the siblings, before deeper ones",
         {"home/old/a/b/c/file", "home/old/a/file"},
         "home/old/a/file"},
        {"up to an ancestor: its own entries before any subtree",
         {"home/old/a/b/c/file", "up/x/y/file", "file"},
         "file"},
        {"into an ancestor's subtree (a cousin)", {"up/x/y/file"}, "up/x/y/file"},
        {"the old directory's own subtree before the parent's",
         {"home/sib1/deeper/file", "home/old/a/b/file"},
         "home/old/a/b/file"},
    };
    for (const auto& c : cases) {
        Tree tree;
        fs::create_directories(tree.at("home/sib1/deeper"));
        EXPECT_EQ(tree.foundAfterLinkingTo(c.links), c.found) << c.what;
    }
}

// A move changes the directory it leaves and the one it enters at the same moment: among the
// directories next to the old one, the one whose status changed nearest in time to the old
// directory's is listed first, whichever the file system lists first.
TEST(SearchOrder, TheSiblingChangedWithTheOldDirectoryFirst) {
    using namespace std::chrono_literals;
    for (const auto& [early, late] : {std::pair{"home/sib1/file", "home/sib2/file"},
                                      std::pair{"home/sib2/file", "home/sib1/file"}}) {
        Tree tree;
        EXPECT_EQ(tree.foundAfterLinkingTo({early, late}, 100ms), late)
            << early << " was linked 100 ms before " << late;
    }
}

// A search once gave up after 200,000 directory entries: the file lies past 210,000 of them
// in the walk's order (a directory of hard links, on a tmpfs so that it is made quickly).
TEST(SearchOrder, NoCountOfEntriesStopsIt) {
    SKIP_UNLESS_ROOT("mounting a tmpfs for 210,000 entries");
    testsupport::TempDir dir("search-large");
    std::string volume = fs::canonical(dir.path()).string() + "/volume";
    fs::create_directory(volume);
    ASSERT_EQ(::mount("quintaver-test", volume.c_str(), "tmpfs", 0, "size=64m"), 0);
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{volume};

    for (const char* sub : {"home/old", "big", "far/a/b"})
        fs::create_directories(volume + "/" + sub);
    std::ofstream(volume + "/home/old/file") << "x";
    FSRef ref = refOf(volume + "/home/old/file");

    // Breadth first from the volume's root, big's entries (depth 2) all come before far/a/b's
    // (depth 4). Five files of 42,000 links each: ext4 would refuse more than 65,000.
    constexpr int kSources = 5, kLinksEach = 42000;
    int big = ::open((volume + "/big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(big, 0);
    for (int source = 0; source < kSources; ++source) {
        std::string name = "source" + std::to_string(source);
        ::close(::openat(big, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        for (int link = 0; link < kLinksEach; ++link) {
            std::string linkName = name + "-" + std::to_string(link);
            ASSERT_EQ(::linkat(big, name.c_str(), big, linkName.c_str(), 0), 0) << linkName;
        }
    }
    ::close(big);
    fs::rename(volume + "/home/old/file", volume + "/far/a/b/file");

    EXPECT_EQ(withoutHandleCapability([&] { return pathOf(ref); }), volume + "/far/a/b/file");
}
