// SPDX-License-Identifier: Apache-2.0
// MatchAlias and FSMatchAlias on real files: the count lowered to the candidates stored, the
// caller's filter dropping a candidate or ending the search, the relative path first, the search
// by name under the rules, the other volumes with kARMMultVols, and no candidate at all.
#include "FileRefSupport.h"

#include <CarbonCore/Aliases.h>
#include <TestSupport/TestSupport.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <vector>

using namespace carboncoretest;
namespace fs = std::filesystem;

namespace {

// Tests MatchAlias and FSMatchAlias on files made in temporary directories. Each test lays out
// files, records an alias through the Alias wrapper, then moves, replaces, deletes or unmounts its
// target. It then checks the status and which candidate paths come back, in what order. fsMatch
// runs FSMatchAlias with given rules and list room and turns the returned FSRefs into paths.
// Expected paths go through canonical so they compare equal to what pathOf gives. touch writes one
// byte so a regular file exists at the path.
void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// An alias record for path, disposed of with the test.
class Alias {
  public:
    // FSNewAlias is given no starting point. A failure is only reported, so the handle may stay
    // null.
    explicit Alias(const std::string& path) {
        FSRef target = refOf(path);
        EXPECT_EQ(FSNewAlias(nullptr, &target, &handle_), noErr);
    }
    // The wrapper owns the handle and disposes of it when the test ends.
    ~Alias() { DisposeHandle(reinterpret_cast<Handle>(handle_)); }
    AliasHandle handle() const { return handle_; }

  private:
    AliasHandle handle_ = nullptr;
};

struct Match {
    OSErr status;
    std::vector<std::string> paths; // the stored candidates' paths
};

Match fsMatch(const Alias& alias, unsigned long rules, short room, AliasFilterUPP filter = nullptr,
              void* data = nullptr) {
    // The list gets at least one element, so its data pointer is valid even for a room of 0 or
    // less. The room itself is still passed on unchanged as the count.
    std::vector<FSRef> list(room > 0 ? room : 1);
    short count = room;
    Boolean needsUpdate = false;
    OSErr status = FSMatchAlias(nullptr, rules, alias.handle(), &count, list.data(), &needsUpdate,
                                filter, data);
    Match match{status, {}};
    // Only the first count entries are read, since the call lowers count to the candidates it
    // stored.
    for (short i = 0; i < count; ++i)
        match.paths.push_back(pathOf(list[i]));
    return match;
}

std::string canonical(const std::string& path) {
    return fs::canonical(path).string();
}

} // namespace

TEST(AliasMatch, ThreeElementsOneCandidateLowersTheCount) {
    testsupport::TempDir dir("match");
    touch(dir.file("f"));
    Alias alias(dir.file("f"));
    FSSpec list[3];
    // Every byte is filled with 0x5a, so the check below can show that the call left the two
    // unused entries alone.
    std::memset(list, 0x5a, sizeof list);
    short count = 3;
    Boolean needsUpdate = true;
    EXPECT_EQ(MatchAlias(nullptr, 0, alias.handle(), &count, list, &needsUpdate, nullptr, nullptr),
              noErr);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(needsUpdate);
    // The FSSpec name is a Pascal string, so its first byte gives the length of the characters
    // after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list[0].name + 1), list[0].name[0]), "f");
    FSRef found;
    ASSERT_EQ(FSpMakeFSRef(&list[0], &found), noErr);
    EXPECT_EQ(pathOf(found), canonical(dir.file("f")));
    for (int i : {1, 2})
        for (size_t b = 0; b < sizeof(FSSpec); ++b)
            ASSERT_EQ(reinterpret_cast<unsigned char*>(&list[i])[b], 0x5a) << i;

    EXPECT_EQ(fsMatch(alias, 0, 3).paths, std::vector<std::string>{canonical(dir.file("f"))});
}

// The file moved and a new one took its old path: both are candidates, the one at the path
// first.
class MovedAndReplaced : public ::testing::Test {
  protected:
    // The alias is made before the rename, so its record still names the old path that a new file
    // then takes.
    void SetUp() override {
        fs::create_directories(dir.file("b"));
        touch(dir.file("f"));
        alias = std::make_unique<Alias>(dir.file("f"));
        fs::rename(dir.file("f"), dir.file("b/moved"));
        touch(dir.file("f"));
        atPath = canonical(dir.file("f"));
        moved = canonical(dir.file("b/moved"));
    }
    testsupport::TempDir dir{"match"};
    std::unique_ptr<Alias> alias;
    std::string atPath, moved;
};

TEST_F(MovedAndReplaced, EveryCandidateGoesThroughTheFilter) {
    EXPECT_EQ(fsMatch(*alias, 0, 3).paths, (std::vector<std::string>{atPath, moved}));
    // A room of 1 keeps only the first candidate, the file now at the recorded path.
    EXPECT_EQ(fsMatch(*alias, 0, 1).paths, std::vector<std::string>{atPath});

    struct Seen {
        std::string drop;
        std::vector<std::string> paths;
    };
    // The filter records each candidate it is shown and drops the one whose path equals drop,
    // since returning true rejects a candidate.
    AliasFilterUPP dropOne = [](CInfoPBPtr info, Boolean*, Ptr data) -> Boolean {
        auto* seen = reinterpret_cast<Seen*>(data);
        seen->paths.push_back(info->path);
        return seen->drop == info->path;
    };
    Seen seen{atPath, {}};
    EXPECT_EQ(fsMatch(*alias, 0, 3, dropOne, &seen).paths, std::vector<std::string>{moved});
    // The dropped candidate was still shown to the filter, in the same order as the unfiltered
    // result.
    EXPECT_EQ(seen.paths, (std::vector<std::string>{atPath, moved}));

    AliasFilterUPP dropAll = [](CInfoPBPtr, Boolean*, Ptr) -> Boolean { return true; };
    Match none = fsMatch(*alias, 0, 3, dropAll);
    // With every candidate rejected the match fails with fnfErr and stores nothing.
    EXPECT_EQ(none.status, fnfErr);
    EXPECT_TRUE(none.paths.empty());

    // Setting quit while keeping the candidate ends the search after the first one, with noErr.
    AliasFilterUPP quitAtFirst = [](CInfoPBPtr, Boolean* quit, Ptr) -> Boolean {
        *quit = true;
        return false;
    };
    Match stopped = fsMatch(*alias, 0, 3, quitAtFirst);
    EXPECT_EQ(stopped.status, noErr);
    EXPECT_EQ(stopped.paths, std::vector<std::string>{atPath});
}

TEST(AliasMatch, ByNameUnderTheRulesReach) {
    testsupport::TempDir dir("match");
    fs::create_directories(dir.file("p/sub"));
    fs::create_directories(dir.file("other"));
    // A name no other file on the volume has: the whole volume is searched.
    std::string name = "doc-" + dir.path().filename().string();
    touch(dir.file("p/" + name));
    Alias alias(dir.file("p/" + name));
    fs::remove(dir.file("p/" + name));
    touch(dir.file("p/sub/" + name));
    touch(dir.file("other/" + name));
    std::string inParent = canonical(dir.file("p/sub/" + name));
    std::string elsewhere = canonical(dir.file("other/" + name));

    // Without a search rule only the recorded path is tried, and it no longer exists.
    Match plain = fsMatch(alias, 0, 5);
    EXPECT_EQ(plain.status, fnfErr);
    EXPECT_TRUE(plain.paths.empty());
    // kARMSearch reaches the copy under the old parent p. kARMSearchMore also reaches the one
    // under other.
    EXPECT_EQ(fsMatch(alias, kARMSearch, 5).paths, std::vector<std::string>{inParent});
    Match more = fsMatch(alias, kARMSearchMore, 5);
    EXPECT_EQ(more.paths, (std::vector<std::string>{inParent, elsewhere}));
}

// kARMMultVols: after the recorded volume, the file at its place inside each other local volume
// and, with kARMSearch, by its name there; with the recorded volume gone, only the others.
TEST(AliasMatch, OtherVolumesWithMultVols) {
    // Mounting needs root, so the test is skipped otherwise.
    SKIP_UNLESS_ROOT("mounting tmpfs volumes");
    testsupport::TempDir dir("match-vols");
    std::string base = canonical(dir.path().string());
    // Names of their own: other tests' volumes hold nothing of them, and a tmpfs is told from
    // another by its source.
    std::string unique = dir.path().filename().string();
    std::string a = base + "/a", b = base + "/b";
    fs::create_directory(a);
    fs::create_directory(b);
    // Each guard detaches its mount when the test ends, even if a later assertion stops it early.
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    };
    // The source names carry the temp directory's name, so these tmpfs volumes are told apart from
    // any others.
    ASSERT_EQ(::mount(("qv-" + unique + "-a").c_str(), a.c_str(), "tmpfs", 0, "size=1m"), 0);
    Unmount unmountA{a};
    ASSERT_EQ(::mount(("qv-" + unique + "-b").c_str(), b.c_str(), "tmpfs", 0, "size=1m"), 0);
    Unmount unmountB{b};
    std::string docs = "/docs-" + unique;
    fs::create_directories(a + docs);
    fs::create_directories(b + docs + "/sub");
    for (const std::string& path : {a + docs + "/file", b + docs + "/file", b + docs + "/sub/file"})
        touch(path);
    Alias alias(a + docs + "/file");
    const std::string onA = a + docs + "/file", onB = b + docs + "/file",
                      inSub = b + docs + "/sub/file";

    struct Case {
        unsigned long rules;
        short room;
        std::vector<std::string> paths;
    };
    // A room of 2 with both rules cuts the three candidates down to the first two in search order.
    for (const Case& c :
         {Case{0, 5, {onA}}, Case{kARMMultVols, 5, {onA, onB}},
          Case{kARMMultVols | kARMSearch, 5, {onA, onB, inSub}},
          Case{kARMMultVols | kARMSearch, 2, {onA, onB}}, Case{kARMSearch, 5, {onA}}})
        EXPECT_EQ(fsMatch(alias, c.rules, c.room).paths, c.paths) << std::hex << c.rules;

    // Once the recorded volume is gone, rules without kARMMultVols give nsvErr.
    ASSERT_EQ(::umount2(a.c_str(), 0), 0);
    Match gone = fsMatch(alias, 0, 5);
    EXPECT_EQ(gone.status, nsvErr);
    EXPECT_TRUE(gone.paths.empty());
    EXPECT_EQ(fsMatch(alias, kARMMultVols, 5).paths, std::vector<std::string>{onB});
    fs::remove(onB);
    // With the file gone from b, the place-based look-up on other volumes finds nothing. Adding
    // kARMSearch then finds it by name in sub.
    Match nowhere = fsMatch(alias, kARMMultVols, 5);
    EXPECT_EQ(nowhere.status, nsvErr);
    EXPECT_TRUE(nowhere.paths.empty());
    EXPECT_EQ(fsMatch(alias, kARMMultVols | kARMSearch, 5).paths, std::vector<std::string>{inSub});
}

TEST(AliasMatch, RefusedArguments) {
    testsupport::TempDir dir("match");
    touch(dir.file("f"));
    Alias alias(dir.file("f"));
    FSRef list[1];
    Boolean needsUpdate;
    // A room of 0 or -1 is refused with paramErr, and count is reset to 0.
    for (short room : {0, -1}) {
        short count = room;
        EXPECT_EQ(
            FSMatchAlias(nullptr, 0, alias.handle(), &count, list, &needsUpdate, nullptr, nullptr),
            paramErr);
        EXPECT_EQ(count, 0);
    }
    short count = 1;
    // A null alias handle is refused the same way.
    EXPECT_EQ(FSMatchAlias(nullptr, 0, nullptr, &count, list, &needsUpdate, nullptr, nullptr),
              paramErr);
    EXPECT_EQ(count, 0);
}

TEST(AliasMatch, RelativePathFirstWhenTheRulesAsk) {
    // The starting point's directory moved with the file; a new file took the old path.
    testsupport::TempDir dir("match");
    fs::create_directories(dir.file("a/x"));
    touch(dir.file("a/x/f"));
    FSRef start = refOf(dir.file("a"));
    FSRef target = refOf(dir.file("a/x/f"));
    AliasHandle handle = nullptr;
    // The alias records a starting point, so a relative path to the target is stored as well.
    ASSERT_EQ(FSNewAlias(&start, &target, &handle), noErr);
    fs::rename(dir.file("a"), dir.file("b"));
    fs::create_directories(dir.file("a/x"));
    touch(dir.file("a/x/f"));
    std::string atPath = canonical(dir.file("a/x/f"));
    std::string relative = canonical(dir.file("b/x/f"));

    // With no rules the file at the absolute path comes first. kARMSearchRelFirst puts the file
    // reached through the relative path ahead of it.
    for (auto [rules, expected] : {std::pair{0ul, std::vector<std::string>{atPath, relative}},
                                   std::pair{static_cast<unsigned long>(kARMSearchRelFirst),
                                             std::vector<std::string>{relative, atPath}}}) {
        FSRef list[3];
        short count = 3;
        Boolean needsUpdate = false;
        EXPECT_EQ(FSMatchAlias(&start, rules, handle, &count, list, &needsUpdate, nullptr, nullptr),
                  noErr);
        std::vector<std::string> paths;
        for (short i = 0; i < count; ++i)
            paths.push_back(pathOf(list[i]));
        EXPECT_EQ(paths, expected) << "rules " << rules;
        EXPECT_TRUE(needsUpdate);
    }
    // This handle was made without the Alias wrapper, so it is disposed of by hand.
    DisposeHandle(reinterpret_cast<Handle>(handle));
}
