// SPDX-License-Identifier: Apache-2.0
// Fuzzes the authority daemon's reading of what any local user may send it, the library's
// reading of the daemon's answers (and of a watched tool's end) and of its authentication agent's
// control message: every decoder of those messages. A message that decodes must encode back to
// exactly the bytes it came from (the wire has one form for each).
#include "AuthorityMessages.h"
#include "AgentMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace authorization;

void same(Received input, const Bytes& encoded) {
    if (encoded.size() != input.size() ||
        std::memcmp(encoded.data(), input.data(), input.size()) != 0)
        __builtin_trap();
}

template <class M> void roundTrip(Received input) {
    auto message = decodeAs<M>(input);
    if (!message) return;
    auto encoded = encode(*message);
    if (!encoded) __builtin_trap();
    same(input, *encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Received input(data, size);
    (void)kindOf(input);
    roundTrip<CheckRight>(input);
    roundTrip<MakeForm>(input);
    roundTrip<RedeemForm>(input);
    roundTrip<ExecuteTool>(input);
    roundTrip<DestroyRights>(input);
    roundTrip<StatusAnswer>(input);
    roundTrip<FormAnswer>(input);
    roundTrip<RightsAnswer>(input);
    roundTrip<ToolExit>(input);
    roundTrip<GrantAnswer>(input);
    if (AgentRegistered registered; decode(input, registered)) same(input, encode(registered));
    return 0;
}
