// SPDX-License-Identifier: Apache-2.0
// The wire of the disk arbitration protocol: the message ids, the daemon's socket, and the
// Mach header around the fields of <Linux/MessageFields.h> beneath the typed messages of
// Messages.h. Each message is one Mach message: the header, then the fields in order
// (32-bit integers, doubles, and strings written as a 32-bit length, the bytes, a NUL and
// zero padding to four bytes). The reader checks every length against the message, so a
// short or forged message is refused, never read past its end.
#pragma once
#include <Linux/MessageFields.h>

#include <cstdint>
#include <cstring>
#include <mach/message.h>
#include <string>
#include <string_view>
#include <vector>

namespace diskarb {

// The daemon's socket unless QUINTAVER_DISKARB_SOCKET names another.
inline constexpr const char* kDefaultSocketPath = "/run/quintaver/diskarbitration/daemon.sock";
inline constexpr const char* kSocketEnvironment = "QUINTAVER_DISKARB_SOCKET";
std::string socketPath();

// Longest string field (a mount point, a device path, a name).
inline constexpr uint32_t kMaxString = 4096;

enum MessageId : mach_msg_id_t {
    // client -> daemon
    kUpdateClientFlags = 500, // flags: the client is ready; the daemon sends the disks it knows
    kRequestMount,            // disk
    kRequestUnmount,          // disk, flags
    kRequestEject,            // disk, flags
    kUnmountPreNotifyAck,     // disk, answer
    kEjectPreNotifyAck,       // disk, answer
    kRequestStatus,           // (nothing)
    kRequestMountVolume,      // volumeUuid, preferredDisk: the one disk of the requester with it
    kRequestVolumeUuid,       // disk: the UUID of the file system on it
    kDesktopMountDone,        // disk, status: the requester's mount through the disk service

    // daemon -> client notifications; the client answers each with a reply of id + kReplyOffset
    kDiskAppearedComplete = 1000, // disk, flags, mountpoint, ioContent, deviceTreePath,
                                  // sequenceNumber, timeAppeared, fsType, fsName
    kUnmountPreNotify,            // disk, flags
    kUnmountPostNotify,           // disk, errorCode, pid
    kEjectPreNotify,              // disk, flags
    kEjectPostNotify,             // disk, errorCode, pid
    kNotificationComplete,        // messageType
    kCallFailed,                  // disk, type, error
    kDiskChanged,                 // disk, mountpoint, newVolumeName, flags, success
    kDiskWillBeChecked,           // disk, flags, ioContent

    // daemon -> requester
    kRequestResult = 2000, // status
    kStatusText,           // text
    kVolumeUuid,           // status, volumeUuid
    kMountThroughDesktop,  // disk, object: mount it yourself through the disk service
    kRefusedByClient,      // status, pid, program: who refused, before the request's result
};
inline constexpr mach_msg_id_t kReplyOffset = 100;
inline bool isNotification(mach_msg_id_t id) {
    return id >= kDiskAppearedComplete && id <= kDiskWillBeChecked;
}
// Ids come from the peer and may be anything, INT_MIN and INT_MAX included: compare against
// the shifted bounds instead of shifting the id, which could overflow.
inline bool isNotificationReply(mach_msg_id_t id) {
    return id >= kDiskAppearedComplete + kReplyOffset && id <= kDiskWillBeChecked + kReplyOffset;
}
// The id of the reply to a message of this id, as Mach replies are numbered (id + 100),
// wrapping around for ids near INT_MAX instead of overflowing.
inline mach_msg_id_t replyId(mach_msg_id_t id) {
    return static_cast<mach_msg_id_t>(static_cast<uint32_t>(id) + uint32_t{kReplyOffset});
}

// Builds one message; bytes() is ready to send after the last field.
class MessageWriter {
  public:
    explicit MessageWriter(mach_msg_id_t id, bool wantsReply = false);
    MessageWriter& putInt(uint32_t value);
    MessageWriter& putDouble(double value);
    MessageWriter& putString(std::string_view value); // longer than kMaxString: cut there
    const std::vector<uint8_t>& bytes();
    mach_msg_header_t* header() {
        return reinterpret_cast<mach_msg_header_t*>(fields_.bytes().data());
    }

  private:
    linuxsys::FieldWriter fields_;
};

// Reads the fields of one received message in order. After a failed read every later read
// fails too and ok() is false; strings point into the message and end in a NUL, the only NUL
// they hold. finished() is true when every field was read and nothing is left over.
class MessageReader {
  public:
    MessageReader(const void* message, size_t size);
    mach_msg_id_t id() const { return id_; }
    uint32_t getInt();
    double getDouble();
    const char* getString();
    bool ok() const { return fields_.ok(); }
    bool finished() const { return fields_.finished(); }

  private:
    linuxsys::FieldReader fields_;
    mach_msg_id_t id_ = 0;
};

} // namespace diskarb
