// SPDX-License-Identifier: Apache-2.0
// The authentication agent's control message, written and read field by field.
#include "AgentMessages.h"

#include <Linux/MessageFields.h>

namespace authorization {

std::vector<uint8_t> encode(const AgentRegistered& message) {
    linuxsys::FieldWriter fields;
    fields.putInt(kAgentRegistered).putInt(static_cast<uint32_t>(message.agentPid));
    return std::move(fields.bytes());
}

bool decode(std::span<const uint8_t> bytes, AgentRegistered& message) {
    linuxsys::FieldReader fields(bytes);
    bool isKind = fields.getInt() == kAgentRegistered;
    int32_t pid = static_cast<int32_t>(fields.getInt());
    if (!isKind || !fields.finished() || pid <= 0) return false;
    message.agentPid = pid;
    return true;
}

} // namespace authorization
