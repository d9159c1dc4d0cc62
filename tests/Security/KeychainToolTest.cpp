// SPDX-License-Identifier: Apache-2.0
// The keychain tool (bin/quintaver-keychain) as another application beside this test program:
// what it may do to an item this program added (change its access, delete it) only when the
// user confirms, and how it takes a password (standard input or a terminal with echo off,
// never the command line).
#include "KeychainFixture.h"

#include <CoreFoundation/CFRef.h>
#include <Linux/ChildProcess.h>
#include <Linux/UniqueFd.h>
#include <Security/SecACL.h>
#include <Security/SecAccess.h>
#include <Security/SecTrustedApplication.h>
#include <TestSupport/ChildProcess.h>
#include <TestSupport/TempDir.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using cf::CFRef;
using keychaintest::addGeneric;
using keychaintest::KeychainFixture;
using keychaintest::run;

namespace {

const std::string tool = QUINTAVER_KEYCHAIN_TOOL;

// A shell word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The tool run with these arguments, its standard error with its output; askpass names the
// confirmation program (forced), or none when empty.
keychaintest::Output runTool(const std::string& arguments, const std::string& askpass = {},
                             const std::string& input = {}) {
    std::string command = "env -u QUINTAVER_ASKPASS -u QUINTAVER_ASKPASS_REQUIRE -u SSH_ASKPASS";
    if (!askpass.empty()) command += " SSH_ASKPASS_REQUIRE=force SSH_ASKPASS=" + quoted(askpass);
    command += " " + quoted(tool) + " " + arguments + " 2>&1";
    if (input.empty()) return run(command + " </dev/null");
    return run("printf '%s' " + quoted(input) + " | " + command);
}

// A confirmation program answering with the exit status, recording each question asked.
std::string askpass(const testsupport::TempDir& dir, int answer) {
    std::string path = dir.file("askpass" + std::to_string(answer));
    std::ofstream(path) << "#!/bin/sh\n[ \"$SSH_ASKPASS_PROMPT\" = confirm ] || exit 9\n"
                           "printf '%s\\n' \"$1\" >> "
                        << dir.file("questions") << "\nexit " << answer << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

std::string secretToolLookup(const char* service) {
    return run(std::string("secret-tool lookup service ") + service).text;
}

// The paths the item's ACLs trust, ACL after ACL ("*" for every application).
std::vector<std::vector<std::string>> trustedPaths(const char* service) {
    std::vector<std::vector<std::string>> result;
    SecKeychainItemRef raw = nullptr;
    if (SecKeychainFindGenericPassword(nullptr, std::strlen(service), service, 0, nullptr, nullptr,
                                       nullptr, &raw) != 0)
        return result;
    auto item = CFRef<SecKeychainItemRef>::adopt(raw);
    SecAccessRef rawAccess = nullptr;
    if (SecKeychainItemCopyAccess(item.get(), &rawAccess) != 0) return result;
    auto access = CFRef<SecAccessRef>::adopt(rawAccess);
    CFArrayRef rawList = nullptr;
    SecAccessCopyACLList(access.get(), &rawList);
    auto list = CFRef<CFArrayRef>::adopt(rawList);
    for (CFIndex i = 0; i < CFArrayGetCount(list.get()); ++i) {
        auto acl = static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(list.get(), i)));
        CFArrayRef apps = nullptr;
        CFStringRef description = nullptr;
        CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{};
        SecACLCopySimpleContents(acl, &apps, &description, &selector);
        std::vector<std::string> paths;
        if (!apps) paths.push_back("*");
        for (CFIndex a = 0; apps && a < CFArrayGetCount(apps); ++a) {
            CFDataRef data = nullptr;
            SecTrustedApplicationCopyData(static_cast<SecTrustedApplicationRef>(
                                              const_cast<void*>(CFArrayGetValueAtIndex(apps, a))),
                                          &data);
            paths.emplace_back(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                               CFDataGetLength(data));
            CFRelease(data);
        }
        if (apps) CFRelease(apps);
        if (description) CFRelease(description);
        result.push_back(paths);
    }
    return result;
}

std::string selfPath() {
    char self[4096] = {};
    return readlink("/proc/self/exe", self, sizeof self - 1) > 0 ? self : "";
}

} // namespace

// An item this program added trusts it alone for everything: the tool (another program) that
// puts itself on the item's ACL, or deletes the item, is asked about first, and without a
// "yes" changes nothing.
TEST_F(KeychainFixture, AnotherProgramChangesOrDeletesOnlyWhenTheUserSaysYes) {
    testsupport::TempDir dir("keychain-tool");
    std::string yes = askpass(dir, 0), no = askpass(dir, 1);
    ASSERT_EQ(addGeneric("owned.example", "kim", "secret"), 0);
    std::vector<std::vector<std::string>> before = {{selfPath()}, {selfPath()}};
    EXPECT_EQ(trustedPaths("owned.example"), before);

    const std::string takeOver = "access -s owned.example --trust " + quoted(tool);
    struct Case {
        const char* what;
        std::string arguments;
        std::string askpass;
        const char* said; // what the refused tool says
    } refused[] = {
        {"access, no way to ask", takeOver, "", "set access: status -25308"},
        {"access, the user says no", takeOver, no, "set access: status -25293"},
        {"delete, no way to ask", "delete -s owned.example", "", "delete: status -25308"},
        {"delete, the user says no", "delete -s owned.example", no, "delete: status -25293"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        auto out = runTool(c.arguments, c.askpass);
        EXPECT_EQ(out.status, 1) << out.text;
        EXPECT_NE(out.text.find(c.said), std::string::npos) << out.text;
        EXPECT_EQ(trustedPaths("owned.example"), before);
        // The tool still cannot read the password.
        auto read = runTool("find -s owned.example -g");
        EXPECT_EQ(read.status, 1) << read.text;
        EXPECT_EQ(read.text.find("secret"), std::string::npos) << read.text;
    }
    std::string questions = testsupport::readFile(dir.file("questions"));
    EXPECT_NE(
        questions.find(tool + " to change the access of the keychain item \"owned.example (kim)\""),
        std::string::npos)
        << questions;
    EXPECT_NE(questions.find(tool + " to delete the keychain item \"owned.example (kim)\""),
              std::string::npos)
        << questions;

    // A "yes" lets the change through; the tool then reads the password it now is trusted
    // with, but deleting is still this program's to allow.
    auto changed = runTool(takeOver, yes);
    ASSERT_EQ(changed.status, 0) << changed.text;
    auto read = runTool("find -s owned.example -g");
    EXPECT_NE(read.text.find("password: \"secret\""), std::string::npos) << read.text;
    EXPECT_EQ(runTool("delete -s owned.example").status, 1);
    EXPECT_EQ(secretToolLookup("owned.example"), "secret");
    auto deleted = runTool("delete -s owned.example", yes);
    EXPECT_EQ(deleted.status, 0) << deleted.text;
    EXPECT_EQ(secretToolLookup("owned.example"), "");
}

// What another program stored (no access of ours) trusts every application, as before.
TEST_F(KeychainFixture, ForeignItemsStayOpenToEveryApplication) {
    ASSERT_EQ(
        run("printf x | secret-tool store --label=f service foreign.example username kim").status,
        0);
    auto changed = runTool("access -s foreign.example --trust " + quoted(tool));
    EXPECT_EQ(changed.status, 0) << changed.text;
    auto deleted = runTool("delete -s foreign.example");
    EXPECT_EQ(deleted.status, 0) << deleted.text;
    EXPECT_EQ(secretToolLookup("foreign.example"), "");
}

// The tool takes a password from standard input only: a value after -w is refused before
// anything is stored, with a word on how to give it.
TEST_F(KeychainFixture, ToolTakesPasswordsFromStandardInputOnly) {
    auto refused = runTool("add -s cmdline.example -a ann -w on-the-command-line");
    EXPECT_EQ(refused.status, 2) << refused.text;
    EXPECT_NE(refused.text.find("standard input"), std::string::npos) << refused.text;
    EXPECT_EQ(refused.text.find("on-the-command-line"), std::string::npos) << refused.text;
    EXPECT_EQ(secretToolLookup("cmdline.example"), "");

    struct Case {
        const char* service;
        const char* flag;
        const char* input;
        const char* stored;
    } cases[] = {
        {"piped.example", "", "from stdin\n", "from stdin"},
        {"flag.example", " -w", "with -w\nsecond line\n", "with -w"},
        {"unended.example", "", "no newline", "no newline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        auto added = runTool(std::string("add -s ") + c.service + " -a ann" + c.flag, {}, c.input);
        EXPECT_EQ(added.status, 0) << added.text;
        EXPECT_EQ(secretToolLookup(c.service), c.stored);
    }

    // An option that fails changes nothing: no item is stored with an application to trust
    // that cannot be (a relative path, a program that is not there).
    for (const char* trust : {"relative/app", "/no/such/program"}) {
        SCOPED_TRACE(trust);
        auto failed =
            runTool(std::string("add -s failed-trust.example -a ann --trust ") + trust, {}, "pw\n");
        EXPECT_NE(failed.status, 0) << failed.text;
        EXPECT_EQ(secretToolLookup("failed-trust.example"), "")
            << "stored although the option failed";
    }
}

// On a terminal the tool prompts and reads the password with echo off.
TEST_F(KeychainFixture, ToolPromptsOnATerminalWithoutEcho) {
    linuxsys::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(grantpt(master.get()), 0);
    ASSERT_EQ(unlockpt(master.get()), 0);
    linuxsys::UniqueFd terminal(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal.valid());
    linuxsys::ChildCommand invocation;
    invocation.arguments = {tool, "add", "-s", "typed.example", "-a", "ann"};
    invocation.descriptors = {{0, terminal.get()}, {1, terminal.get()}, {2, terminal.get()}};
    invocation.newSession = true;
    auto child = linuxsys::ChildProcess::start(invocation);
    ASSERT_TRUE(child) << std::strerror(errno);
    terminal.reset();

    // Everything the terminal shows, read until the child is gone (EIO) or ten seconds pass.
    std::string shown;
    bool typed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master.get(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = read(master.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, static_cast<size_t>(n));
        if (!typed && shown.find("assword: ") != std::string::npos) {
            // Typed once the prompt shows, so echo is already off.
            ASSERT_EQ(write(master.get(), "typed secret\n", 13), 13);
            typed = true;
        }
    }
    auto status = child->wait(5000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(linuxsys::exitedWithZero(*status)) << shown;
    EXPECT_TRUE(typed) << shown;
    EXPECT_EQ(shown.find("typed secret"), std::string::npos) << shown;
    EXPECT_EQ(secretToolLookup("typed.example"), "typed secret");
}
