// SPDX-License-Identifier: Apache-2.0
// Fuzzes the daemon's reading of what clients send: every client -> daemon message decoder and
// the notification reply. A message that decodes must encode back to the same fields.
#include "Messages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace diskarb;

// The fields after the header: what decode read and encode writes.
bool sameFields(Received input, const Bytes& encoded) {
    constexpr size_t header = sizeof(mach_msg_header_t);
    return input.size() == encoded.size() &&
           std::memcmp(input.data() + header, encoded.data() + header, input.size() - header) == 0;
}

template <class M> void roundTrip(Received input) {
    if (auto message = decodeAs<M>(input); message && !sameFields(input, encode(*message)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Received input(data, size);
    (void)messageId(input);
    roundTrip<UpdateClientFlags>(input);
    roundTrip<RequestMount>(input);
    roundTrip<RequestUnmount>(input);
    roundTrip<RequestEject>(input);
    roundTrip<UnmountPreNotifyAck>(input);
    roundTrip<EjectPreNotifyAck>(input);
    roundTrip<RequestStatus>(input);
    roundTrip<RequestMountVolume>(input);
    roundTrip<RequestVolumeUuid>(input);
    roundTrip<DesktopMountDone>(input);
    roundTrip<NotificationReply>(input);
    return 0;
}
