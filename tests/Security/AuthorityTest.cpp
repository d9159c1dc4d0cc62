// The authority daemon's parts and the library's pure choices: forms (who may redeem them, and
// for how long), right names polkit can carry, the asking program as dialogs name it, the agent
// chosen, and tools started with exactly their arguments and a reset environment.
#include "AskingApplication.h"
#include "AuthorityMessages.h"
#include "AuthorizationAgent.h"
#include "AuthorizationPolkit.h"
#include "FormTable.h"
#include "ToolLauncher.h"

#include <gtest/gtest.h>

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

// A Java program is named as itself beside its launcher (every Java application runs the same
// java executable); anything else, and a launch that cannot be read, by its executable. Names
// are one line of UTF-8.
TEST(AskingApplication, AJavaProgramIsNamedAsItselfBesideItsLauncher) {
    const std::string java = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
    auto launch = [](std::vector<std::string> arguments,
                     std::vector<std::string> environment = {}) {
        return std::optional<linuxsys::ProcessLaunch>(linuxsys::ProcessLaunch{
            std::move(arguments), std::move(environment), "/home/ann/work"});
    };
    struct Case {
        const char* what;
        std::string executable;
        std::optional<linuxsys::ProcessLaunch> launch;
        std::string expected;
    } cases[] = {
        {"a jar", java, launch({"java", "-Xmx1g", "-jar", "/opt/app/app.jar", "--open"}),
         "/opt/app/app.jar (Java, " + java + ")"},
        {"a jar named from the process's directory", java, launch({"java", "-jar", "lib/app.jar"}),
         "/home/ann/work/lib/app.jar (Java, " + java + ")"},
        {"a main class on the class path", java,
         launch({"java", "-cp", "classes:lib/x.jar", "com.example.Main"}),
         "com.example.Main (Java, " + java + ")"},
        {"a main class with the launcher's variables set", java,
         launch({"java", "com.example.Tool"}, {"JDK_JAVA_OPTIONS=-Xss1m", "CLASSPATH=/srv/c"}),
         "com.example.Tool (Java, " + java + ")"},
        {"a source-file program", java, launch({"java", "Hello.java"}),
         "/home/ann/work/Hello.java (Java, " + java + ")"},
        {"a module's main class cannot be told", java, launch({"java", "-m", "app/app.Main"}),
         java},
        {"an argument file cannot be told", java, launch({"java", "@args"}), java},
        {"no launch read", java, std::nullopt, java},
        {"another program", "/usr/bin/python3", launch({"python3", "-jar", "x.jar"}),
         "/usr/bin/python3"},
        {"control characters and bytes that are not UTF-8", java,
         launch({"java", "-jar", "/tmp/a\nb\xff.jar"}),
         "/tmp/a?b\xef\xbf\xbd.jar (Java, " + java + ")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeApplication(c.executable, c.launch), c.expected) << c.what;
    std::string longPath = "/" + std::string(5000, 'a') + ".jar";
    EXPECT_EQ(describeApplication(java, launch({"java", "-jar", longPath})).size(),
              kMaxApplicationName);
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
