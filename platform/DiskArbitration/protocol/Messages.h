// The messages of the disk arbitration protocol, one struct each, with one encode/decode pair
// each. encode() gives the bytes to send (a Mach message: header and fields); decode() takes
// a received message and fills the struct only when it is exactly that message: the right
// id, every field present, nothing left over, every string at most kMaxString bytes, ended by
// its one NUL. Anything else is refused (false), so the daemon and the client library never
// act on a short, long or forged message.
#pragma once
#include "Protocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace diskarb {

using Bytes = std::vector<uint8_t>;
using Received = std::span<const uint8_t>;

// The id of a received message; nothing when it is shorter than a header.
std::optional<mach_msg_id_t> messageId(Received message);

// --- client -> daemon ------------------------------------------------------------------------

// The client is ready: the daemon sends it the disks it knows, then a completion.
struct UpdateClientFlags {
    uint32_t flags = 0;
};
struct RequestMount {
    std::string disk;
};
struct RequestUnmount {
    std::string disk;
    uint32_t flags = 0;
};
struct RequestEject {
    std::string disk;
    uint32_t flags = 0;
};
// A client's answer to an unmount or eject pre-notification: 0 no objection, else refused.
struct UnmountPreNotifyAck {
    std::string disk;
    int32_t answer = 0;
};
struct EjectPreNotifyAck {
    std::string disk;
    int32_t answer = 0;
};
struct RequestStatus {};

// --- daemon -> client notifications (each wants a NotificationReply) -------------------------

struct DiskAppeared {
    std::string disk;
    uint32_t flags = 0;
    std::string mountpoint;
    std::string ioContent;
    std::string deviceTreePath;
    uint32_t sequenceNumber = 0;
    double timeAppeared = 0;
    std::string fsType;
    std::string fsName;
};
struct UnmountPreNotify {
    std::string disk;
    uint32_t flags = 0;
};
struct UnmountPostNotify {
    std::string disk;
    int32_t errorCode = 0;
    int32_t pid = 0; // the requester's process
};
struct EjectPreNotify {
    std::string disk;
    uint32_t flags = 0;
};
struct EjectPostNotify {
    std::string disk;
    int32_t errorCode = 0;
    int32_t pid = 0;
};
struct NotificationComplete {
    int32_t messageType = 0;
};
struct CallFailed {
    std::string disk;
    int32_t type = 0; // kDiskArbCallMount, kDiskArbCallUnmount, kDiskArbCallEject
    int32_t error = 0;
};
struct DiskChanged {
    std::string disk;
    std::string mountpoint;
    std::string newVolumeName;
    int32_t flags = 0;
    int32_t success = 0;
};
struct DiskWillBeChecked {
    std::string disk;
    int32_t flags = 0;
    std::string ioContent;
};

// A client's reply to a notification: the notification's id + kReplyOffset, and 0 when the
// client understood it (1 when not).
struct NotificationReply {
    mach_msg_id_t notification = 0;
    uint32_t status = 0;
};

// --- daemon -> requester ---------------------------------------------------------------------

struct RequestResult {
    int32_t status = 0;
};
struct StatusText {
    std::string text;
};

#define DISKARB_MESSAGE(Type)                                                                      \
    Bytes encode(const Type& message);                                                             \
    bool decode(Received bytes, Type& message);
DISKARB_MESSAGE(UpdateClientFlags)
DISKARB_MESSAGE(RequestMount)
DISKARB_MESSAGE(RequestUnmount)
DISKARB_MESSAGE(RequestEject)
DISKARB_MESSAGE(UnmountPreNotifyAck)
DISKARB_MESSAGE(EjectPreNotifyAck)
DISKARB_MESSAGE(RequestStatus)
DISKARB_MESSAGE(DiskAppeared)
DISKARB_MESSAGE(UnmountPreNotify)
DISKARB_MESSAGE(UnmountPostNotify)
DISKARB_MESSAGE(EjectPreNotify)
DISKARB_MESSAGE(EjectPostNotify)
DISKARB_MESSAGE(NotificationComplete)
DISKARB_MESSAGE(CallFailed)
DISKARB_MESSAGE(DiskChanged)
DISKARB_MESSAGE(DiskWillBeChecked)
DISKARB_MESSAGE(NotificationReply)
DISKARB_MESSAGE(RequestResult)
DISKARB_MESSAGE(StatusText)
#undef DISKARB_MESSAGE

// The decoded message of type M, or nothing when bytes are not one.
template <class M> std::optional<M> decodeAs(Received bytes) {
    M message;
    if (!decode(bytes, message)) return std::nullopt;
    return message;
}

} // namespace diskarb
