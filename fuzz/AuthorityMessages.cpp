// Fuzzes the authority daemon's reading of what any local user may send it, and the library's
// reading of the daemon's answers: every decoder of the authority messages. A message that
// decodes must encode back to exactly the bytes it came from (the wire has one form for each).
#include "AuthorityMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace authorization;

template <class M> void roundTrip(Received input) {
    auto message = decodeAs<M>(input);
    if (!message) return;
    auto encoded = encode(*message);
    if (!encoded || encoded->size() != input.size() ||
        std::memcmp(encoded->data(), input.data(), input.size()) != 0)
        __builtin_trap();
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
    return 0;
}
