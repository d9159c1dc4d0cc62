// SPDX-License-Identifier: Apache-2.0
// Our authentication agent for a test's child process that runs as another user, while the
// build tree may sit where only its owner may go (a clone under a 0700 folder): a copy of the
// agent and the libraries beside it that every user may run, made by root before the child
// starts, and the agent started from it for the child's own process.
#pragma once
#include <optional>
#include <string>
#include <sys/types.h>

namespace testsupport {

// Copies the agent (bin/NAME, keeping the build's bin/ and lib/ side by side for its RUNPATH)
// with every library of the build's lib/ folder into folder (made 0755); the copy's path, or
// "" when it could not be made.
std::string readableAgentCopy(const std::string& agent, const std::string& folder);

// In the child: starts the agent copy for this very process with the askpass program and waits
// (at most 20 s) until it is registered with polkitd. The agent leaves when the control
// descriptor closes (keep it open while the agent is wanted). Nothing when it did not register.
struct RunningAgent {
    pid_t pid = -1;
    int control = -1;
};
std::optional<RunningAgent> startAgentForThisProcess(const std::string& agentCopy,
                                                     const std::string& askpass);

} // namespace testsupport
