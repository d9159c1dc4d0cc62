// Our own polkit authentication agent for this process, for when no agent of the session
// serves it: a child process (bin/authorization-agent) registered with polkitd for this
// process alone, textual on the controlling terminal or running the askpass program. It lives
// while the object does.
#pragma once
#include "AuthorizationPolkit.h"

#include <Linux/UniqueFd.h>

#include <memory>
#include <string>
#include <sys/types.h>

namespace authorization {

// The environment variables of the askpass hook.
inline constexpr const char* kAskpassEnvironment = "QUINTAVER_ASKPASS";
inline constexpr const char* kAskpassRequireEnvironment = "QUINTAVER_ASKPASS_REQUIRE";

enum class AgentKind { none, text, askpass };

// Which agent to start: the askpass program when one is named and either no terminal is there
// or QUINTAVER_ASKPASS_REQUIRE is "force"; else the textual agent on a terminal; else none.
AgentKind chooseAgent(bool hasTerminal, const char* askpass, const char* askpassRequire);

class OwnAgent {
  public:
    // Starts the agent for subject and waits until polkitd has registered it; nullptr when
    // no agent can serve (no terminal and no askpass program, or it failed to register).
    static std::unique_ptr<OwnAgent> start(const Subject& subject);
    // Tells the agent to go and reaps it.
    ~OwnAgent();
    OwnAgent(const OwnAgent&) = delete;
    OwnAgent& operator=(const OwnAgent&) = delete;

  private:
    OwnAgent(pid_t pid, linuxsys::UniqueFd control) : pid_(pid), control_(std::move(control)) {}
    pid_t pid_;
    linuxsys::UniqueFd control_;
};

// Where the agent program lies: beside the library's tree (bin/ of the build, libexec/quintaver
// once installed); empty when not found.
std::string agentProgram();

} // namespace authorization
