// Starting and ending our own authentication agent process for this process.
#include "AuthorizationAgent.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace authorization {
namespace {

// The descriptor the agent finds its control socket on: it writes one byte once registered
// and leaves when the socket closes.
constexpr int kAgentControlFd = 3;
constexpr int kRegisterTimeoutMs = 15000;
constexpr int kExitTimeoutMs = 5000;

bool hasControllingTerminal() {
    linuxsys::UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    return tty.valid();
}

// Waits for the child to end, at most timeoutMs; true once reaped.
bool reap(pid_t pid, int timeoutMs) {
    linuxsys::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        pollfd p = {pidfd.get(), POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) < 0 && errno == EINTR) {
        }
    }
    int status;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, pidfd ? WNOHANG : 0);
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

void endChild(pid_t pid) {
    if (reap(pid, kExitTimeoutMs)) return;
    ::kill(pid, SIGKILL);
    reap(pid, -1);
}

} // namespace

AgentKind chooseAgent(bool hasTerminal, const char* askpass, const char* askpassRequire) {
    bool haveAskpass = askpass && *askpass;
    bool forced = askpassRequire && std::strcmp(askpassRequire, "force") == 0;
    if (haveAskpass && (forced || !hasTerminal)) return AgentKind::askpass;
    if (hasTerminal) return AgentKind::text;
    return AgentKind::none;
}

std::string agentProgram() {
    Dl_info info = {};
    if (!::dladdr(reinterpret_cast<void*>(&agentProgram), &info) || !info.dli_fname) return {};
    std::string library = info.dli_fname;
    std::string dir = library.substr(0, library.rfind('/') + 1);
    std::string built = dir + "../bin/authorization-agent";
    if (::access(built.c_str(), X_OK) == 0) return built;
    if (::access(QUINTAVER_INSTALLED_AGENT, X_OK) == 0) return QUINTAVER_INSTALLED_AGENT;
    return {};
}

std::unique_ptr<OwnAgent> OwnAgent::start(const Subject& subject) {
    const char* askpass = std::getenv(kAskpassEnvironment);
    AgentKind kind =
        chooseAgent(hasControllingTerminal(), askpass, std::getenv(kAskpassRequireEnvironment));
    if (kind == AgentKind::none) return nullptr;
    std::string program = agentProgram();
    if (program.empty()) return nullptr;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    linuxsys::UniqueFd ours(pair[0]), theirs(pair[1]);

    std::string pid = std::to_string(subject.pid), start = std::to_string(subject.startTime),
                uid = std::to_string(subject.uid);
    std::vector<const char*> argv = {program.c_str(), "--pid", pid.c_str(), "--start-time",
                                     start.c_str(),   "--uid", uid.c_str()};
    if (kind == AgentKind::askpass) {
        argv.push_back("--askpass");
        argv.push_back(askpass);
    } else {
        argv.push_back("--text");
    }
    argv.push_back(nullptr);

    // The child's signals start at their defaults, unblocked; the JVM's own stay as they are.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kAgentControlFd);
    pid_t child = -1;
    int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes,
                                const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    theirs.reset();
    if (spawned != 0) return nullptr;

    pollfd p = {ours.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, kRegisterTimeoutMs)) < 0 && errno == EINTR) {
    }
    char byte = 0;
    if (ready != 1 || ::read(ours.get(), &byte, 1) != 1) {
        ours.reset();
        endChild(child);
        return nullptr;
    }
    return std::unique_ptr<OwnAgent>(new OwnAgent(child, std::move(ours)));
}

OwnAgent::~OwnAgent() {
    control_.reset();
    endChild(pid_);
}

} // namespace authorization
