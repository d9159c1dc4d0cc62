// SPDX-License-Identifier: Apache-2.0
// Each message of the disk arbitration protocol written and read field by field.
#include "Messages.h"

#include <cassert>

namespace diskarb {
namespace {

// Writes the fields given, in order, after the header of a message with this id.
class Out {
  public:
    // The flag is handed to the writer as is; every notification below passes kNotification, while
    // requests, results and notification replies keep the default false.
    Out(mach_msg_id_t id, bool wantsReply = false) : writer_(id, wantsReply) {}
    Out& operator<<(uint32_t value) { return writer_.putInt(value), *this; }
    // Signed values travel as their unsigned bit pattern: -1 is written as 0xFFFFFFFF, and In's
    // matching cast reads it back as -1.
    Out& operator<<(int32_t value) { return writer_.putInt(static_cast<uint32_t>(value)), *this; }
    Out& operator<<(double value) { return writer_.putDouble(value), *this; }
    Out& operator<<(const std::string& value) { return writer_.putString(value), *this; }
    // This conversion lets each encode return its whole << chain directly; the bytes are taken
    // from the writer only once the last field is in.
    operator Bytes() { return writer_.bytes(); }

  private:
    MessageWriter writer_;
};

// Reads the fields given, in order; matches() says whether the message was exactly those.
class In {
  public:
    // A wrong id only sets failed_: the fields are still read, so a decode that returns false may
    // already have overwritten some of m's fields.
    In(Received bytes, mach_msg_id_t id) : reader_(bytes.data(), bytes.size()) {
        if (reader_.id() != id) failed_ = true;
    }
    In& operator>>(uint32_t& value) { return value = reader_.getInt(), *this; }
    In& operator>>(int32_t& value) { return value = static_cast<int32_t>(reader_.getInt()), *this; }
    In& operator>>(double& value) { return value = reader_.getDouble(), *this; }
    // Only a non-null string from the reader is copied; otherwise value keeps whatever it held
    // before.
    In& operator>>(std::string& value) {
        if (const char* text = reader_.getString()) value = text;
        return *this;
    }
    // Both checks must hold: the id from the constructor and the reader's finished() state. A
    // wrong id fails the decode even when every field read well.
    bool matches() const { return !failed_ && reader_.finished(); }

  private:
    MessageReader reader_;
    bool failed_ = false;
};

// Names the wantsReply argument at the notification call sites, instead of a bare true.
constexpr bool kNotification = true;

} // namespace

// Lets a receiver pick the right decode before reading any fields; bytes the reader rejects give
// no id at all.
std::optional<mach_msg_id_t> messageId(Received message) {
    MessageReader reader(message.data(), message.size());
    if (!reader.ok()) return std::nullopt;
    return reader.id();
}

// clang-format off
Bytes encode(const UpdateClientFlags& m) { return Out(kUpdateClientFlags) << m.flags; }
// Each decode reads its fields in exactly the order its encode writes them. Reordering one side
// without the other silently mismatches fields of equal type, or fails matches().
bool decode(Received b, UpdateClientFlags& m) { return (In(b, kUpdateClientFlags) >> m.flags).matches(); }

Bytes encode(const RequestMount& m) { return Out(kRequestMount) << m.disk; }
bool decode(Received b, RequestMount& m) { return (In(b, kRequestMount) >> m.disk).matches(); }

Bytes encode(const RequestUnmount& m) { return Out(kRequestUnmount) << m.disk << m.flags; }
bool decode(Received b, RequestUnmount& m) {
    return (In(b, kRequestUnmount) >> m.disk >> m.flags).matches();
}

Bytes encode(const RequestEject& m) { return Out(kRequestEject) << m.disk << m.flags; }
bool decode(Received b, RequestEject& m) {
    return (In(b, kRequestEject) >> m.disk >> m.flags).matches();
}

Bytes encode(const UnmountPreNotifyAck& m) { return Out(kUnmountPreNotifyAck) << m.disk << m.answer; }
bool decode(Received b, UnmountPreNotifyAck& m) {
    return (In(b, kUnmountPreNotifyAck) >> m.disk >> m.answer).matches();
}

Bytes encode(const EjectPreNotifyAck& m) { return Out(kEjectPreNotifyAck) << m.disk << m.answer; }
bool decode(Received b, EjectPreNotifyAck& m) {
    return (In(b, kEjectPreNotifyAck) >> m.disk >> m.answer).matches();
}

// No fields at all: the message is its header alone, and decode accepts only such a bare message
// carrying this id.
Bytes encode(const RequestStatus&) { return Out(kRequestStatus); }
bool decode(Received b, RequestStatus&) { return In(b, kRequestStatus).matches(); }

Bytes encode(const RequestMountVolume& m) {
    return Out(kRequestMountVolume) << m.volumeUuid << m.preferredDisk;
}
bool decode(Received b, RequestMountVolume& m) {
    return (In(b, kRequestMountVolume) >> m.volumeUuid >> m.preferredDisk).matches();
}

Bytes encode(const RequestVolumeUuid& m) { return Out(kRequestVolumeUuid) << m.disk; }
bool decode(Received b, RequestVolumeUuid& m) {
    return (In(b, kRequestVolumeUuid) >> m.disk).matches();
}

// Sent under the kDiskAppearedComplete id, with its fields in the same order as the parameters of
// the public DiskAppearedComplete callback, from disk through fsName.
Bytes encode(const DiskAppeared& m) {
    return Out(kDiskAppearedComplete, kNotification)
           << m.disk << m.flags << m.mountpoint << m.ioContent << m.deviceTreePath
           << m.sequenceNumber << m.timeAppeared << m.fsType << m.fsName;
}
bool decode(Received b, DiskAppeared& m) {
    return (In(b, kDiskAppearedComplete) >> m.disk >> m.flags >> m.mountpoint >> m.ioContent >>
            m.deviceTreePath >> m.sequenceNumber >> m.timeAppeared >> m.fsType >> m.fsName)
        .matches();
}

Bytes encode(const UnmountPreNotify& m) {
    return Out(kUnmountPreNotify, kNotification) << m.disk << m.flags;
}
bool decode(Received b, UnmountPreNotify& m) {
    return (In(b, kUnmountPreNotify) >> m.disk >> m.flags).matches();
}

// As in the public post-notification callbacks, the error code comes before the pid of the client
// that refused.
Bytes encode(const UnmountPostNotify& m) {
    return Out(kUnmountPostNotify, kNotification) << m.disk << m.errorCode << m.pid;
}
bool decode(Received b, UnmountPostNotify& m) {
    return (In(b, kUnmountPostNotify) >> m.disk >> m.errorCode >> m.pid).matches();
}

Bytes encode(const EjectPreNotify& m) {
    return Out(kEjectPreNotify, kNotification) << m.disk << m.flags;
}
bool decode(Received b, EjectPreNotify& m) {
    return (In(b, kEjectPreNotify) >> m.disk >> m.flags).matches();
}

Bytes encode(const EjectPostNotify& m) {
    return Out(kEjectPostNotify, kNotification) << m.disk << m.errorCode << m.pid;
}
bool decode(Received b, EjectPostNotify& m) {
    return (In(b, kEjectPostNotify) >> m.disk >> m.errorCode >> m.pid).matches();
}

Bytes encode(const NotificationComplete& m) {
    return Out(kNotificationComplete, kNotification) << m.messageType;
}
bool decode(Received b, NotificationComplete& m) {
    return (In(b, kNotificationComplete) >> m.messageType).matches();
}

// Fields follow the public CallFailed callback's order: disk, then the operation type, then the
// error.
Bytes encode(const CallFailed& m) {
    return Out(kCallFailed, kNotification) << m.disk << m.type << m.error;
}
bool decode(Received b, CallFailed& m) {
    return (In(b, kCallFailed) >> m.disk >> m.type >> m.error).matches();
}

Bytes encode(const DiskChanged& m) {
    return Out(kDiskChanged, kNotification)
           << m.disk << m.mountpoint << m.newVolumeName << m.flags << m.success;
}
bool decode(Received b, DiskChanged& m) {
    return (In(b, kDiskChanged) >> m.disk >> m.mountpoint >> m.newVolumeName >> m.flags >>
            m.success)
        .matches();
}

Bytes encode(const DiskWillBeChecked& m) {
    return Out(kDiskWillBeChecked, kNotification) << m.disk << m.flags << m.ioContent;
}
bool decode(Received b, DiskWillBeChecked& m) {
    return (In(b, kDiskWillBeChecked) >> m.disk >> m.flags >> m.ioContent).matches();
}

Bytes encode(const RequestResult& m) { return Out(kRequestResult) << m.status; }
bool decode(Received b, RequestResult& m) { return (In(b, kRequestResult) >> m.status).matches(); }

Bytes encode(const StatusText& m) { return Out(kStatusText) << m.text; }
bool decode(Received b, StatusText& m) { return (In(b, kStatusText) >> m.text).matches(); }

// The status is written before the UUID, so a reader gets the outcome first even when the UUID
// string is empty.
Bytes encode(const VolumeUuid& m) { return Out(kVolumeUuid) << m.status << m.volumeUuid; }
bool decode(Received b, VolumeUuid& m) {
    return (In(b, kVolumeUuid) >> m.status >> m.volumeUuid).matches();
}
Bytes encode(const DesktopMountDone& m) { return Out(kDesktopMountDone) << m.disk << m.status; }
bool decode(Received b, DesktopMountDone& m) {
    return (In(b, kDesktopMountDone) >> m.disk >> m.status).matches();
}
Bytes encode(const MountThroughDesktop& m) {
    return Out(kMountThroughDesktop) << m.disk << m.object;
}
bool decode(Received b, MountThroughDesktop& m) {
    return (In(b, kMountThroughDesktop) >> m.disk >> m.object).matches();
}
// The refusal's status comes first, then the refusing process and its program path, the same
// pieces the public refusal requests report.
Bytes encode(const RefusedByClient& m) {
    return Out(kRefusedByClient) << m.status << m.pid << m.program;
}
bool decode(Received b, RefusedByClient& m) {
    return (In(b, kRefusedByClient) >> m.status >> m.pid >> m.program).matches();
}
// clang-format on

Bytes encode(const NotificationReply& m) {
    // Precondition: m.notification must be a notification id. The assert enforces this only in
    // builds without NDEBUG.
    assert(isNotification(m.notification));
    // The reply goes out under replyId of the notification's id; decode below gets the
    // notification's id back by subtracting kReplyOffset.
    Bytes bytes = Out(replyId(m.notification)) << m.status;
    // The reply moves the send-once right that the notification carried.
    auto* header = reinterpret_cast<mach_msg_header_t*>(bytes.data());
    // Replaces the header bits the writer set: the remote right is moved as send-once and there is
    // no local port, so sending the reply uses up the right the notification brought.
    header->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
    return bytes;
}
bool decode(Received b, NotificationReply& m) {
    // The id is checked to be a reply id before the subtraction, so bytes carrying any other id
    // fail here without touching m.
    std::optional<mach_msg_id_t> id = messageId(b);
    if (!id || !isNotificationReply(*id)) return false;
    m.notification = *id - kReplyOffset; // a reply's id is within bounds: no overflow
    // In is given the reply's own id, so its id check always passes here; the result rests on
    // status being the message's only field.
    return (In(b, *id) >> m.status).matches();
}

} // namespace diskarb
