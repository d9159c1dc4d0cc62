// SPDX-License-Identifier: Apache-2.0
// The authority daemon's parts and the library's pure choices: forms (who may redeem them, and
// for how long), right names polkit can carry, the asking program as dialogs name it, the agent
// chosen, and tools started with exactly their arguments and a reset environment.
#include "AskingApplication.h"
#include "AuthorityMessages.h"
#include "AuthorizationAgent.h"
#include "AuthorizationPolkit.h"
#include "FormTable.h"
#include "ToolLauncher.h"

#include <Linux/UnixSocket.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace authorization;
using Clock = FormTable::Clock;

namespace {

std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

TEST(FormTable, OnlyItsUserRedeemsAnUnalteredFormWhileItLasts) {
    FormTable table(std::chrono::seconds(300));
    auto now = Clock::now();
    Form form;
    ASSERT_TRUE(table.make(1000, {"system.privilege.admin"}, form, now));
    const auto* rights = table.redeem(form, 1000, now);
    ASSERT_NE(rights, nullptr);
    EXPECT_EQ(*rights, std::vector<std::string>{"system.privilege.admin"});
    EXPECT_EQ(table.redeem(form, 1001, now), nullptr);
    for (size_t i : {size_t{0}, size_t{17}, size_t{31}}) {
        Form altered = form;
        altered.bytes[i] ^= 1;
        EXPECT_EQ(table.redeem(altered, 1000, now), nullptr) << "byte " << i;
    }
    EXPECT_EQ(table.redeem(form, 1000, now + std::chrono::seconds(300)), nullptr);
    EXPECT_EQ(table.size(), 0u);
}

TEST(FormTable, OneUserCannotFillTheTable) {
    FormTable table(std::chrono::seconds(300));
    auto now = Clock::now();
    Form first, other, last;
    ASSERT_TRUE(table.make(2000, {}, other, now));
    ASSERT_TRUE(table.make(1000, {}, first, now));
    for (size_t i = 1; i <= FormTable::kFormsPerUser; ++i)
        ASSERT_TRUE(table.make(1000, {}, last, now));
    EXPECT_EQ(table.size(), FormTable::kFormsPerUser + 1);
    EXPECT_EQ(table.redeem(first, 1000, now), nullptr); // the user's oldest went
    EXPECT_NE(table.redeem(last, 1000, now), nullptr);
    EXPECT_NE(table.redeem(other, 2000, now), nullptr); // another user's stays
}

TEST(FormTable, AFormIsDroppedOnlyByTheUserWhoMadeIt) {
    FormTable table(std::chrono::seconds(300));
    auto now = Clock::now();
    Form dropped, kept, others;
    ASSERT_TRUE(table.make(1000, {"system.privilege.admin"}, dropped, now));
    ASSERT_TRUE(table.make(1000, {"system.privilege.admin"}, kept, now));
    ASSERT_TRUE(table.make(2000, {"system.privilege.admin"}, others, now));
    EXPECT_EQ(table.drop(others, 1000), 0u); // another user's form, named by this one
    EXPECT_EQ(table.drop(dropped, 2000), 0u);
    EXPECT_NE(table.redeem(dropped, 1000, now), nullptr);
    EXPECT_EQ(table.drop(dropped, 1000), 1u);
    EXPECT_EQ(table.redeem(dropped, 1000, now), nullptr);
    EXPECT_EQ(table.drop(dropped, 1000), 0u); // once only
    EXPECT_NE(table.redeem(kept, 1000, now), nullptr);
    EXPECT_NE(table.redeem(others, 2000, now), nullptr);
    EXPECT_EQ(table.size(), 2u);
}

TEST(AuthorizationPolkit, RightNamesAreTextPolkitCanCarry) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"system.privilege.admin", true},
        {"com.example.r\xc3\xa9seau", true},    // é
        {"com.example.\xf0\x9f\x94\x91", true}, // U+1F511
        {"", false},
        {"tab\tinside", false},
        {"overlong\xc0\x80nul", false},               // the VM's U+0000
        {"surrogate\xed\xa0\xbd\xed\xb4\x91", false}, // the VM's U+1F511
        {"cut\xc3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isRightName(c.name), c.ok) << c.name;
    EXPECT_FALSE(isRightName(nullptr));
    // A name is never cut to fit: one over the bound is no right name.
    EXPECT_TRUE(isRightName(std::string(kMaxRightLength, 'r').c_str()));
    EXPECT_FALSE(isRightName(std::string(kMaxRightLength + 1, 'r').c_str()));
    EXPECT_STREQ(actionFor("system.privilege.admin"), kAdminAction);
    EXPECT_STREQ(actionFor("com.example.other"), kRightAction);
}

// The dialog names first what the kernel vouches for: the executable's path, whole. A Java
// program beside it only where the executable is the launcher of a JDK the administrator
// installed whose JVM the process has mapped, and only as the jar it was asked to run and holds
// open, with no other code added by the launch or its environment; a main class, or a jar it
// does not hold, is not named. Nothing invisible is shown as it is, and nothing is cut.
TEST(AskingApplication, TheExecutableFirstAndAJavaProgramOnlyAsTheJvmHoldsIt) {
    const std::string jdk = "/usr/lib/jvm/java-17-openjdk-amd64", java = jdk + "/bin/java";
    const std::string libjvm = jdk + "/lib/server/libjvm.so";
    const linuxsys::OpenFile appJar{"/opt/app/app.jar", 8, 100};
    // What stat says of each path: the jar the JVM holds, and one at another path.
    auto identity = [](const std::string& path) -> std::optional<std::pair<dev_t, ino_t>> {
        if (path == "/opt/app/app.jar" || path == "/home/ann/work/lib/../../../opt/app/app.jar")
            return std::pair<dev_t, ino_t>{8, 100};
        if (path == "/opt/other/other.jar") return std::pair<dev_t, ino_t>{8, 200};
        return std::nullopt;
    };
    auto launch = [](std::vector<std::string> arguments) {
        return std::optional<linuxsys::ProcessLaunch>(
            linuxsys::ProcessLaunch{std::move(arguments), {}, "/home/ann/work"});
    };
    // The jar run in this environment.
    auto launchWith = [](std::vector<std::string> environment) {
        return std::optional<linuxsys::ProcessLaunch>(linuxsys::ProcessLaunch{
            {"java", "-jar", "/opt/app/app.jar"}, std::move(environment), "/home/ann/work"});
    };
    std::string hidden = "/usr/share/java/updater.jar";
    for (int i = 0; i < 340; ++i)
        hidden += "\xe2\x80\x8b"; // U+200B, zero width
    struct Case {
        const char* what;
        ProcessFacts facts;
        std::string name, program;
    } cases[] = {
        {"the JVM holding the jar it was asked to run",
         {java, true, {libjvm}, {appJar}, launch({"java", "-Xmx1g", "-jar", "/opt/app/app.jar"})},
         "app.jar (Java)",
         java + " running /opt/app/app.jar"},
        {"a relative jar path, named as the JVM opened it",
         {java, true, {libjvm}, {appJar}, launch({"java", "-jar", "lib/../../../opt/app/app.jar"})},
         "app.jar (Java)",
         java + " running /opt/app/app.jar"},
        {"a jar the JVM does not hold",
         {java, true, {libjvm}, {appJar}, launch({"java", "-jar", "/opt/other/other.jar"})},
         "java",
         java},
        {"a main class, which the JVM holds no file of",
         {java,
          true,
          {libjvm},
          {appJar},
          launch({"java", "-javaagent:/opt/app/app.jar", "-cp", "/opt/app/app.jar",
                  "com.example.Main"})},
         "java",
         java},
        {"an agent beside the jar",
         {java,
          true,
          {libjvm},
          {appJar},
          launch({"java", "-javaagent:/home/ann/a.jar", "-jar", "/opt/app/app.jar"})},
         "java",
         java},
        {"options the JVM takes from the environment",
         {java, true, {libjvm}, {appJar}, launchWith({"JAVA_TOOL_OPTIONS=-javaagent:/tmp/a.jar"})},
         "java",
         java},
        {"a library of the user's the loader was told to add",
         {java, true, {libjvm}, {appJar}, launchWith({"LD_PRELOAD=/home/ann/evil.so"})},
         "java",
         java},
        {"libraries the administrator installed, added by the loader",
         {java,
          true,
          {libjvm},
          {appJar},
          launchWith({"LD_PRELOAD=/bin/sh /usr/bin/true", "JAVA_TOOL_OPTIONS=", "LD_AUDIT="})},
         "app.jar (Java)",
         java + " running /opt/app/app.jar"},
        {"a launcher not installed by root",
         {"/home/ann/bin/java",
          false,
          {libjvm},
          {appJar},
          launch({"java", "-jar", "/opt/app/app.jar"})},
         "java",
         "/home/ann/bin/java"},
        {"a launcher that has not mapped its JDK's JVM",
         {java,
          true,
          {"/home/ann/libjvm.so"},
          {appJar},
          launch({"java", "-jar", "/opt/app/app.jar"})},
         "java",
         java},
        {"a program named java that made up its arguments",
         {"/home/ann/java",
          false,
          {},
          {},
          launch({"java", "-jar", hidden + " (Java, " + java + ")"})},
         "java",
         "/home/ann/java"},
        {"another program",
         {"/usr/bin/python3", true, {}, {}, std::nullopt},
         "python3",
         "/usr/bin/python3"},
        {"invisible and control characters and bytes that are not UTF-8 in the executable",
         {"/home/ann/up\xe2\x80\x8b"
          "date\n\xff",
          false,
          {},
          {},
          std::nullopt},
         "up\\u{200B}date\\u{000A}\\xFF",
         "/home/ann/up\\u{200B}date\\u{000A}\\xFF"},
    };
    for (const Case& c : cases) {
        AskingApplication named = describeApplication(c.facts, identity);
        EXPECT_EQ(named.name, c.name) << c.what;
        EXPECT_EQ(named.program, c.program) << c.what;
    }
    // Never cut: a long path is there whole.
    std::string longPath = "/" + std::string(5000, 'a');
    EXPECT_EQ(describeApplication({longPath, false, {}, {}, std::nullopt}, identity).program,
              longPath);
}

// A program of the user's own saved as java, claiming on its command line to run a system
// jar, with invisible characters to push its real path out of sight: the daemon names it by its
// own path, whole, and nothing of what it claims.
TEST(AskingApplication, AProgramCalledJavaIsNamedByWhatItIsNotByWhatItSays) {
    char folder[] = "/tmp/asking-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string java = std::string(folder) + "/java";
    ASSERT_EQ(std::system(("cp '" IDLE_PROCESS "' '" + java + "'").c_str()), 0);
    std::string claimed = "/usr/share/java/updater.jar (Java, /usr/lib/jvm/default/bin/java)";
    for (int i = 0; i < 340; ++i)
        claimed += "\xe2\x80\x8b";
    pid_t child = fork();
    if (child == 0) {
        execl(java.c_str(), "java", "-jar", claimed.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    usleep(200000); // the exec done
    auto start = linuxsys::processStartTime(child);
    ASSERT_TRUE(start);
    AskingApplication named = askingApplication(child, *start);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(named.name, "java");
    EXPECT_EQ(named.program, java);
}

TEST(AuthorizationAgent, TheAgentChosen) {
    // The askpass rule, shared with keychain confirmations: QUINTAVER_ before SSH_, "force" even
    // on a terminal, "never" never, otherwise only without a terminal.
    struct Case {
        bool terminal;
        askpass::Environment env; // QUINTAVER_ASKPASS, SSH_ASKPASS, and their _REQUIRE
        AgentKind kind;
        const char* program;
    } cases[] = {
        {false, {}, AgentKind::none, ""},
        {false, {"", nullptr, nullptr, nullptr}, AgentKind::none, ""},
        {true, {}, AgentKind::text, ""},
        {true, {"/bin/ask", nullptr, nullptr, nullptr}, AgentKind::text, ""},
        {true, {"/bin/ask", nullptr, "force", nullptr}, AgentKind::askpass, "/bin/ask"},
        {false, {"/bin/ask", nullptr, nullptr, nullptr}, AgentKind::askpass, "/bin/ask"},
        {true, {nullptr, nullptr, "force", nullptr}, AgentKind::text, ""},
        {false, {nullptr, "/bin/ssh-ask", nullptr, nullptr}, AgentKind::askpass, "/bin/ssh-ask"},
        {false, {"/bin/ask", "/bin/ssh-ask", nullptr, nullptr}, AgentKind::askpass, "/bin/ask"},
        {false, {"", "/bin/ssh-ask", nullptr, nullptr}, AgentKind::askpass, "/bin/ssh-ask"},
        {true, {nullptr, "/bin/ssh-ask", nullptr, "force"}, AgentKind::askpass, "/bin/ssh-ask"},
        {false, {"/bin/ask", nullptr, "never", nullptr}, AgentKind::none, ""},
        {true, {"/bin/ask", nullptr, "never", "force"}, AgentKind::text, ""},
        {true, {"/bin/ask", nullptr, "prefer", "force"}, AgentKind::text, ""},
        {false, {"/bin/ask", nullptr, "", "never"}, AgentKind::none, ""},
    };
    auto text = [](const char* value) { return value ? value : "-"; };
    for (const Case& c : cases) {
        AgentChoice choice = chooseAgent(c.terminal, c.env);
        EXPECT_EQ(choice.kind, c.kind)
            << c.terminal << " " << text(c.env.program) << " " << text(c.env.fallbackProgram) << " "
            << text(c.env.require) << " " << text(c.env.fallbackRequire);
        EXPECT_EQ(choice.askpass, c.program);
    }
    EXPECT_FALSE(agentProgram().empty()) << "bin/authorization-agent beside the library";
}

TEST(ToolLauncher, ArgumentsArriveExactlyAndOnlyTheStandardDescriptorsAreOpen) {
    Launch launch = launchTool("/bin/sh",
                               {"-c", "printf '[%s]' \"$@\"; printf '|'; ls /proc/$$/fd", "sh",
                                "a  b", "\"q\" 'x'", "$HOME"},
                               true, Requester{::getuid(), ::getgid()});
    ASSERT_EQ(launch.status, errAuthorizationSuccess);
    ASSERT_TRUE(launch.clientEnd.valid());
    std::string output = readAll(launch.clientEnd.get());
    int status = 0;
    ASSERT_EQ(::waitpid(launch.pid, &status, 0), launch.pid);
    EXPECT_EQ(output, "[a  b][\"q\" 'x'][$HOME]|0\n1\n2\n");
}

TEST(ToolLauncher, TheEnvironmentIsResetAndFailuresAreReported) {
    std::vector<std::string> env = toolEnvironment(Requester{0, 0}, "/usr/bin/id", {"-u"});
    EXPECT_NE(std::find(env.begin(), env.end(),
                        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
              env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "SUDO_COMMAND=/usr/bin/id -u"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "USER=root"), env.end());
    EXPECT_EQ(launchTool("bin/true", {}, false, Requester{0, 0}).status,
              errAuthorizationToolEnvironmentError);
    Launch missing = launchTool("/nonexistent/tool", {}, true, Requester{0, 0});
    EXPECT_EQ(missing.status, errAuthorizationToolExecuteFailure);
    EXPECT_FALSE(missing.clientEnd.valid());
}
