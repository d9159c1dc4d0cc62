// SPDX-License-Identifier: Apache-2.0
// The messages of the disk arbitration protocol, one struct each, with one encode/decode pair
// each. encode() gives the bytes to send (a Mach message: header and fields); decode() takes
// a received message and fills the struct only when it is exactly that message: the right
// id, every field present, nothing left over, every string at most kMaxString bytes, ended by
// its one NUL. Anything else is refused (false), so the daemon and the client library never
// act on a short, long or forged message.
//
// Error codes and statuses are the Mac's error numbers (<System/errno.h>): the daemon turns
// what Linux told it into them once, and a client's refusal passes on as the client gave it.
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
// Mount the disk that carries the file system with this UUID (as libblkid reads it), by the
// same rules as RequestMount. Only disks the requester may act on count: ENOENT when none of
// them carries it (also when another user's disk does: such a disk is not there for this
// requester); when several do (an image and its copy; for root any two), the one named
// preferredDisk if it is among them (the disk the requester last knew the volume on, "" for
// none), else EEXIST (the Mac's; Linux's ENOTUNIQ) and nothing is mounted.
struct RequestMountVolume {
    std::string volumeUuid;
    std::string preferredDisk;
};
// The UUID of the file system on a disk, as the daemon read it (it may read every disk):
// answered with VolumeUuid.
struct RequestVolumeUuid {
    std::string disk;
};
// The requester's answer to MountThroughDesktop: 0 when the disk service mounted the disk,
// else the Mac's error number of its refusal. The daemon believes the mount table, not this.
struct DesktopMountDone {
    std::string disk;
    int32_t status = 0;
};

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
// The answer to RequestVolumeUuid: status 0 and the UUID ("" when the disk holds no file
// system with one), or ENOENT and "" for a disk the daemon does not know.
struct VolumeUuid {
    int32_t status = 0;
    std::string volumeUuid;
};
// The mount request was granted: the requester is to ask the desktop's disk service to mount
// the disk (its object on the bus) itself, so that the service mounts it as that user's, then
// answer DesktopMountDone; the request's result follows.
struct MountThroughDesktop {
    std::string disk;
    std::string object;
};
// A client refused the unmount or eject (the first to refuse, when several did): its process,
// and its program as the daemon found it ("" when it could not tell: the process gone, or
// another that took its pid). Sent just before the RequestResult, which carries the same
// status; a requester that does not know this message passes over it.
struct RefusedByClient {
    int32_t status = 0;
    int32_t pid = 0;
    std::string program;
};

// One pair per message.
Bytes encode(const UpdateClientFlags& message);
bool decode(Received bytes, UpdateClientFlags& message);
Bytes encode(const RequestMount& message);
bool decode(Received bytes, RequestMount& message);
Bytes encode(const RequestUnmount& message);
bool decode(Received bytes, RequestUnmount& message);
Bytes encode(const RequestEject& message);
bool decode(Received bytes, RequestEject& message);
Bytes encode(const UnmountPreNotifyAck& message);
bool decode(Received bytes, UnmountPreNotifyAck& message);
Bytes encode(const EjectPreNotifyAck& message);
bool decode(Received bytes, EjectPreNotifyAck& message);
Bytes encode(const RequestStatus& message);
bool decode(Received bytes, RequestStatus& message);
Bytes encode(const RequestMountVolume& message);
bool decode(Received bytes, RequestMountVolume& message);
Bytes encode(const RequestVolumeUuid& message);
bool decode(Received bytes, RequestVolumeUuid& message);
Bytes encode(const DiskAppeared& message);
bool decode(Received bytes, DiskAppeared& message);
Bytes encode(const UnmountPreNotify& message);
bool decode(Received bytes, UnmountPreNotify& message);
Bytes encode(const UnmountPostNotify& message);
bool decode(Received bytes, UnmountPostNotify& message);
Bytes encode(const EjectPreNotify& message);
bool decode(Received bytes, EjectPreNotify& message);
Bytes encode(const EjectPostNotify& message);
bool decode(Received bytes, EjectPostNotify& message);
Bytes encode(const NotificationComplete& message);
bool decode(Received bytes, NotificationComplete& message);
Bytes encode(const CallFailed& message);
bool decode(Received bytes, CallFailed& message);
Bytes encode(const DiskChanged& message);
bool decode(Received bytes, DiskChanged& message);
Bytes encode(const DiskWillBeChecked& message);
bool decode(Received bytes, DiskWillBeChecked& message);
Bytes encode(const NotificationReply& message);
bool decode(Received bytes, NotificationReply& message);
Bytes encode(const RequestResult& message);
bool decode(Received bytes, RequestResult& message);
Bytes encode(const StatusText& message);
bool decode(Received bytes, StatusText& message);
Bytes encode(const VolumeUuid& message);
bool decode(Received bytes, VolumeUuid& message);
Bytes encode(const DesktopMountDone& message);
bool decode(Received bytes, DesktopMountDone& message);
Bytes encode(const MountThroughDesktop& message);
bool decode(Received bytes, MountThroughDesktop& message);
Bytes encode(const RefusedByClient& message);
bool decode(Received bytes, RefusedByClient& message);

// The decoded message of type M, or nothing when bytes are not one.
template <class M> std::optional<M> decodeAs(Received bytes) {
    M message;
    if (!decode(bytes, message)) return std::nullopt;
    return message;
}

} // namespace diskarb
