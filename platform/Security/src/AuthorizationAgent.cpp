// SPDX-License-Identifier: Apache-2.0
// Choosing, starting and ending our own authentication agent process for this process.
#include "AuthorizationAgent.h"
#include "AgentMessages.h"

#include <cerrno>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace authorization {
namespace {

// The descriptor the agent finds its control socket on: it sends AgentRegistered once
// registered and leaves when the socket closes.
constexpr int kAgentControlFd = 3;
constexpr int kRegisterTimeoutMs = 15000;
constexpr int kExitTimeoutMs = 5000;

} // namespace

AgentChoice chooseAgent(bool hasTerminal, const askpass::Environment& environment) {
    std::string program = askpass::chosenProgram(environment, hasTerminal);
    if (!program.empty()) return {AgentKind::askpass, program};
    if (hasTerminal) return {AgentKind::text, {}};
    return {};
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
    AgentChoice choice =
        chooseAgent(askpass::hasControllingTerminal(), askpass::Environment::current());
    if (choice.kind == AgentKind::none) return nullptr;
    std::string program = agentProgram();
    if (program.empty()) return nullptr;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    linuxsys::UniqueFd ours(pair[0]), theirs(pair[1]);

    linuxsys::ChildCommand invocation;
    invocation.arguments = {program,
                            "--pid",
                            std::to_string(subject.pid),
                            "--start-time",
                            std::to_string(subject.startTime),
                            "--uid",
                            std::to_string(subject.uid)};
    if (choice.kind == AgentKind::askpass) {
        invocation.arguments.push_back("--askpass");
        invocation.arguments.push_back(choice.askpass);
    } else {
        invocation.arguments.push_back("--text");
    }
    // Standard input, output and error stay /dev/null, so neither the agent nor polkit's
    // helper, which inherits its standard error, prints on this process's streams.
    invocation.descriptors = {{kAgentControlFd, theirs.get()}};
    std::optional<linuxsys::ChildProcess> child = linuxsys::ChildProcess::start(invocation);
    theirs.reset();
    if (!child) return nullptr;

    pollfd p = {ours.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, kRegisterTimeoutMs)) < 0 && errno == EINTR) {
    }
    // Only the agent's own word that polkitd registered it counts.
    uint8_t message[64];
    ssize_t got = ready == 1 ? ::recv(ours.get(), message, sizeof message, 0) : -1;
    AgentRegistered registered;
    if (got <= 0 ||
        !decode(std::span<const uint8_t>(message, static_cast<size_t>(got)), registered) ||
        registered.agentPid != child->pid()) {
        ours.reset();
        child->end(kExitTimeoutMs);
        return nullptr;
    }
    return std::unique_ptr<OwnAgent>(new OwnAgent(std::move(*child), std::move(ours)));
}

OwnAgent::~OwnAgent() {
    control_.reset();
    child_.end(kExitTimeoutMs);
}

} // namespace authorization
