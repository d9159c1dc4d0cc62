// SPDX-License-Identifier: Apache-2.0
// The control message between the library and the authentication agent it starts: on the
// agent's descriptor 3 (one end of a SOCK_SEQPACKET pair), the agent sends AgentRegistered
// once polkitd has registered it for the process, and leaves when the library closes its end.
// One struct, one encode/decode pair, over the fields of <Linux/MessageFields.h>.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <sys/types.h>
#include <vector>

namespace authorization {

inline constexpr uint32_t kAgentRegistered = 300;

// The agent (its pid) serves the process now.
struct AgentRegistered {
    int32_t agentPid = 0;
};

std::vector<uint8_t> encode(const AgentRegistered& message);
bool decode(std::span<const uint8_t> bytes, AgentRegistered& message);

} // namespace authorization
