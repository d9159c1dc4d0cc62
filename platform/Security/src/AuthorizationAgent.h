// SPDX-License-Identifier: Apache-2.0
// Our own polkit authentication agent for this process, for when no agent of the session
// serves it: a child process (bin/authorization-agent) registered with polkitd for this
// process alone, textual on the controlling terminal or running the askpass program (the
// convention of Askpass.h). Nothing it or polkit's helper prints reaches this process's
// streams: its standard input, output and error are /dev/null (the textual agent opens the
// controlling terminal itself). It lives while the object does.
#pragma once
#include "Askpass.h"
#include "AuthorizationPolkit.h"

#include <Linux/ChildProcess.h>
#include <Linux/UniqueFd.h>

#include <memory>
#include <string>

namespace authorization {

enum class AgentKind { none, text, askpass };

struct AgentChoice {
    AgentKind kind = AgentKind::none;
    std::string askpass; // the program, for AgentKind::askpass
};

// Which agent to start: the askpass program when the askpass rule chooses one; else the
// textual agent on a terminal; else none.
AgentChoice chooseAgent(bool hasTerminal, const askpass::Environment& environment);

class OwnAgent {
  public:
    // Starts the agent for subject and waits until polkitd has registered it; nullptr when
    // no agent can serve (no terminal and no askpass program, or it failed to register).
    static std::unique_ptr<OwnAgent> start(const Subject& subject);
    // Tells the agent to go and reaps it (killed if it has not gone within five seconds).
    ~OwnAgent();
    OwnAgent(const OwnAgent&) = delete;
    OwnAgent& operator=(const OwnAgent&) = delete;

  private:
    OwnAgent(linuxsys::ChildProcess child, linuxsys::UniqueFd control)
        : child_(std::move(child)), control_(std::move(control)) {}
    linuxsys::ChildProcess child_;
    linuxsys::UniqueFd control_;
};

// Where the agent program lies: beside the library's tree (bin/ of the build, libexec/quintaver
// once installed); empty when not found.
std::string agentProgram();

} // namespace authorization
