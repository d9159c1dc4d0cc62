// SPDX-License-Identifier: Apache-2.0
// The client side of Disk Arbitration: one connection for notifications (DiskArbStart), the
// callbacks registered for them, and a short connection of its own for each request (on which
// a granted mount may come back to be made through the desktop's disk service by this process).
#include "Messages.h"

#include <DiskArbitration/DiskArbitration.h>
#include <Linux/UDisks.h>
#include <Linux/UnixSocket.h>
#include <System/errno.h>
#include <mach/mach.h>
#include <mach/socket_port.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace diskarb;

// What request() returns when no answer came: no daemon, the connection broke, or the
// deadline passed.
constexpr kern_return_t kNoAnswer = -1;
using Clock = std::chrono::steady_clock;

std::atomic<mach_port_t> notificationPort{MACH_PORT_NULL};

std::mutex callbacksMutex;
void* callbacks[32];

void* callbackFor(int type) {
    std::lock_guard guard(callbacksMutex);
    return type >= 0 && type < 32 ? callbacks[type] : nullptr;
}

// How long connecting may take for a call that has no deadline of its own (a daemon whose
// queue of connections another user's flood keeps full).
constexpr std::chrono::seconds kConnectBound{10};

// A new port on a fresh connection to the daemon, made before the deadline (else within
// kConnectBound); MACH_PORT_NULL when none answers.
mach_port_t connectToDaemon(std::optional<Clock::time_point> deadline = std::nullopt) {
    linuxsys::UniqueFd fd =
        linuxsys::connectUnixSocket(socketPath(), deadline.value_or(Clock::now() + kConnectBound));
    if (!fd) return MACH_PORT_NULL;
    return mach::insertSocketPort(fd.release());
}

kern_return_t sendTo(mach_port_t port, Bytes message) {
    if (port == MACH_PORT_NULL) return MACH_SEND_INVALID_DEST;
    auto* header = reinterpret_cast<mach_msg_header_t*>(message.data());
    header->msgh_remote_port = port;
    return mach_msg_send(header);
}

// Receives the next message on port into header (size bytes): waiting as long as it takes
// without a deadline, else until the deadline.
mach_msg_return_t receiveBefore(mach_msg_header_t* header, mach_msg_size_t size, mach_port_t port,
                                std::optional<Clock::time_point> deadline) {
    header->msgh_size = size;
    header->msgh_local_port = port;
    if (!deadline) return mach_msg_receive(header);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return MACH_RCV_TIMED_OUT;
    auto wait = std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX);
    return mach_msg(header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, size, port,
                    static_cast<mach_msg_timeout_t>(wait), MACH_PORT_NULL);
}

// A granted mount the desktop's disk service is to make for this process's user: asked of the
// service by this process (so that the service records the mount as the user's and its
// polkit rules see the user's own process), answered to the daemon on the request's port.
void mountThroughDesktop(mach_port_t port, const MountThroughDesktop& request) {
    linuxsys::BusConnection bus;
    std::string mountpoint;
    int status = linuxsys::openSystemBus(bus) < 0
                     ? EAGAIN
                     : linuxsys::udisks::mountAsCaller(bus.get(), request.object, mountpoint);
    sendTo(port, encode(DesktopMountDone{request.disk, macos::errnoFromLinux(status)}));
}

// Sends one request on a connection of its own and waits for the daemon's answer (until the
// deadline when one is given): the request's status; for a status request 0 and the text, for
// a volume UUID request its status and the UUID; who refused a refused request, when asked.
kern_return_t request(Bytes message, std::string* text = nullptr,
                      std::optional<Clock::time_point> deadline = std::nullopt,
                      std::optional<RefusedByClient>* refusal = nullptr) {
    mach_port_t port = connectToDaemon(deadline);
    if (port == MACH_PORT_NULL) return kNoAnswer;
    kern_return_t status = kNoAnswer;
    if (sendTo(port, std::move(message)) == MACH_MSG_SUCCESS) {
        std::vector<uint8_t> buffer(MACH_MSG_SIZE_MAX);
        auto* header = reinterpret_cast<mach_msg_header_t*>(buffer.data());
        for (;;) {
            if (receiveBefore(header, static_cast<mach_msg_size_t>(buffer.size()), port,
                              deadline) != MACH_MSG_SUCCESS)
                break;
            Received received(buffer.data(), header->msgh_size);
            if (auto result = decodeAs<RequestResult>(received)) {
                status = result->status;
                break;
            }
            if (auto answer = decodeAs<StatusText>(received)) {
                if (text) *text = answer->text;
                status = 0;
                break;
            }
            if (auto answer = decodeAs<VolumeUuid>(received)) {
                if (text) *text = answer->volumeUuid;
                status = answer->status;
                break;
            }
            if (auto mount = decodeAs<MountThroughDesktop>(received)) {
                mountThroughDesktop(port, *mount); // the result follows
                continue;
            }
            if (auto refused = decodeAs<RefusedByClient>(received)) {
                if (refusal) *refusal = std::move(refused); // the result follows
                continue;
            }
            if (auto id = messageId(received);
                id && (*id == kRequestResult || *id == kStatusText || *id == kVolumeUuid))
                break; // the answer, but malformed
        }
    }
    mach_port_deallocate(mach_task_self(), port);
    return status;
}

// An unmount or eject request, *refusal filled when a client refused it (its status the
// refusal's) and zeroed otherwise.
template <class Request>
kern_return_t requestNamingRefusal(const Request& message, const char* diskIdentifier,
                                   DiskArbRefusal* refusal) {
    if (refusal) *refusal = DiskArbRefusal{};
    if (!diskIdentifier) return kNoAnswer;
    std::optional<RefusedByClient> refused;
    kern_return_t status = request(encode(message), nullptr, std::nullopt, &refused);
    if (refusal && refused && status != 0 && refused->status == status) {
        refusal->pid = refused->pid;
        // A path cut short would name another program: none rather than that.
        if (refused->program.size() < sizeof refusal->program)
            std::memcpy(refusal->program, refused->program.c_str(), refused->program.size() + 1);
    }
    return status;
}

template <class Ack> kern_return_t acknowledge(const char* diskIdentifier, int errorCode) {
    if (!diskIdentifier) return KERN_INVALID_ARGUMENT;
    return sendTo(notificationPort.load(), encode(Ack{diskIdentifier, errorCode}));
}

template <class Callback> Callback registered(int type) {
    return reinterpret_cast<Callback>(callbackFor(type));
}

// Calls the callback that the notification is for; false when it is not understood. The
// callbacks take char* for historical reasons; they get the decoded strings' own bytes.
bool dispatch(Received in) {
    std::optional<mach_msg_id_t> id = messageId(in);
    if (!id) return false;
    switch (*id) {
    case kDiskAppearedComplete: {
        auto m = decodeAs<DiskAppeared>(in);
        if (!m) return false;
        if (auto cb =
                registered<DiskArbCallback_DiskAppearedComplete_t>(kDA_DISK_APPEARED_COMPLETE))
            cb(m->disk.data(), m->flags, m->mountpoint.data(), m->ioContent.data(),
               m->deviceTreePath.data(), m->sequenceNumber, m->timeAppeared, m->fsType.data(),
               m->fsName.data());
        return true;
    }
    case kUnmountPreNotify:
    case kEjectPreNotify: {
        bool unmount = *id == kUnmountPreNotify;
        std::optional<UnmountPreNotify> m = decodeAs<UnmountPreNotify>(in);
        if (!unmount) {
            if (auto eject = decodeAs<EjectPreNotify>(in))
                m = UnmountPreNotify{eject->disk, eject->flags};
        }
        if (!m) return false;
        auto cb = registered<DiskArbCallback_UnmountPreNotification_t>(
            unmount ? kDA_UNMOUNT_PRE_NOTIFY : kDA_EJECT_PRE_NOTIFY);
        if (cb)
            cb(m->disk.data(), m->flags);
        else if (unmount) // a client that does not listen has no objection
            acknowledge<UnmountPreNotifyAck>(m->disk.c_str(), 0);
        else
            acknowledge<EjectPreNotifyAck>(m->disk.c_str(), 0);
        return true;
    }
    case kUnmountPostNotify:
    case kEjectPostNotify: {
        bool unmount = *id == kUnmountPostNotify;
        std::optional<UnmountPostNotify> m = decodeAs<UnmountPostNotify>(in);
        if (!unmount) {
            if (auto eject = decodeAs<EjectPostNotify>(in))
                m = UnmountPostNotify{eject->disk, eject->errorCode, eject->pid};
        }
        if (!m) return false;
        if (auto cb = registered<DiskArbCallback_UnmountPostNotification_t>(
                unmount ? kDA_UNMOUNT_POST_NOTIFY : kDA_EJECT_POST_NOTIFY))
            cb(m->disk.data(), m->errorCode, m->pid);
        return true;
    }
    case kNotificationComplete: {
        auto m = decodeAs<NotificationComplete>(in);
        if (!m) return false;
        if (auto cb = registered<DiskArbCallback_NotificationComplete_t>(kDA_NOTIFICATION_COMPLETE))
            cb(m->messageType);
        return true;
    }
    case kCallFailed: {
        auto m = decodeAs<CallFailed>(in);
        if (!m) return false;
        if (auto cb = registered<DiskArbCallback_CallFailedNotification_t>(kDA_CALL_FAILED))
            cb(m->disk.data(), m->type, m->error);
        return true;
    }
    case kDiskChanged: {
        auto m = decodeAs<DiskChanged>(in);
        if (!m) return false;
        if (auto cb = registered<DiskArbCallback_DiskChangedNotification_t>(kDA_DISK_CHANGED))
            cb(m->disk.data(), m->mountpoint.data(), m->newVolumeName.data(), m->flags, m->success);
        return true;
    }
    case kDiskWillBeChecked: {
        auto m = decodeAs<DiskWillBeChecked>(in);
        if (!m) return false;
        if (auto cb = registered<DiskArbCallback_DiskWillBeCheckedNotification_t>(
                kDA_DISK_WILL_BE_CHECKED))
            cb(m->disk.data(), m->flags, m->ioContent.data());
        return true;
    }
    default:
        return false;
    }
}

} // namespace

extern "C" {

kern_return_t DiskArbStart(mach_port_t* clientPort) {
    if (!clientPort) return KERN_INVALID_ARGUMENT;
    mach_port_t port = connectToDaemon();
    if (port == MACH_PORT_NULL) return kDiskArbServiceUnavailable;
    mach_port_t previous = notificationPort.exchange(port);
    if (previous != MACH_PORT_NULL) mach_port_deallocate(mach_task_self(), previous);
    *clientPort = port;
    return KERN_SUCCESS;
}

void DiskArbStop(void) {
    mach_port_t port = notificationPort.exchange(MACH_PORT_NULL);
    if (port != MACH_PORT_NULL) mach_port_deallocate(mach_task_self(), port);
}

void DiskArbAddCallbackHandler(int callbackType, void* callback, int overwrite) {
    if (callbackType < 0 || callbackType >= 32) return;
    std::lock_guard guard(callbacksMutex);
    if (overwrite || !callbacks[callbackType]) callbacks[callbackType] = callback;
}

#define REGISTER(Name, type)                                                                       \
    void DiskArbRegisterCallback_##Name(DiskArbCallback_##Name##_t callback) {                     \
        DiskArbAddCallbackHandler(type, reinterpret_cast<void*>(callback), 1);                     \
    }
REGISTER(CallFailedNotification, kDA_CALL_FAILED)
REGISTER(UnmountPreNotification, kDA_UNMOUNT_PRE_NOTIFY)
REGISTER(UnmountPostNotification, kDA_UNMOUNT_POST_NOTIFY)
REGISTER(EjectPreNotification, kDA_EJECT_PRE_NOTIFY)
REGISTER(EjectPostNotification, kDA_EJECT_POST_NOTIFY)
REGISTER(ClientDisconnectedNotification, kDA_CLIENT_DISCONNECTED)
REGISTER(DiskChangedNotification, kDA_DISK_CHANGED)
REGISTER(NotificationComplete, kDA_NOTIFICATION_COMPLETE)
REGISTER(DiskWillBeCheckedNotification, kDA_DISK_WILL_BE_CHECKED)
#undef REGISTER

kern_return_t DiskArbUpdateClientFlags(void) {
    return sendTo(notificationPort.load(), encode(UpdateClientFlags{}));
}

int DiskArbHandleMsg(mach_msg_header_t* inMsg, mach_msg_header_t* outMsg) {
    bool understood = false;
    mach_msg_header_t received = {};
    if (inMsg) {
        received = *inMsg;
        Received message(reinterpret_cast<const uint8_t*>(inMsg), inMsg->msgh_size);
        std::optional<mach_msg_id_t> id = messageId(message);
        understood = id && isNotification(*id) && dispatch(message);
    }
    if (outMsg && isNotification(received.msgh_id)) {
        // The reply: header and one status word, well inside the 1024-byte reply buffer.
        Bytes reply = encode(NotificationReply{received.msgh_id, understood ? 0u : 1u});
        std::memcpy(outMsg, reply.data(), reply.size());
        outMsg->msgh_remote_port = received.msgh_remote_port;
        outMsg->msgh_local_port = MACH_PORT_NULL;
        outMsg->msgh_voucher_port = MACH_PORT_NULL;
    } else if (outMsg) {
        // Not one of ours: a reply that says so, with the id Mach replies use.
        outMsg->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
        outMsg->msgh_size = sizeof(mach_msg_header_t) + sizeof(uint32_t);
        outMsg->msgh_remote_port = received.msgh_remote_port;
        outMsg->msgh_local_port = MACH_PORT_NULL;
        outMsg->msgh_voucher_port = MACH_PORT_NULL;
        outMsg->msgh_id = replyId(received.msgh_id);
        uint32_t status = 1;
        std::memcpy(outMsg + 1, &status, sizeof status);
    }
    return understood ? 1 : 0;
}

kern_return_t DiskArbUnmountPreNotifyAck_async_auto(const char* diskIdentifier, int errorCode) {
    return acknowledge<UnmountPreNotifyAck>(diskIdentifier, errorCode);
}

kern_return_t DiskArbEjectPreNotifyAck_async_auto(const char* diskIdentifier, int errorCode) {
    return acknowledge<EjectPreNotifyAck>(diskIdentifier, errorCode);
}

kern_return_t DiskArbRequestMount_auto(const char* diskIdentifier) {
    if (!diskIdentifier) return kNoAnswer;
    return request(encode(RequestMount{diskIdentifier}));
}

kern_return_t DiskArbRequestMountVolume_auto(const char* volumeUUID, const char* preferredDisk,
                                             unsigned int timeoutMs) {
    if (!volumeUUID || !*volumeUUID) return kNoAnswer;
    return request(encode(RequestMountVolume{volumeUUID, preferredDisk ? preferredDisk : ""}),
                   nullptr, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

kern_return_t DiskArbCopyVolumeUUID_auto(const char* diskIdentifier, char* buffer, size_t size,
                                         unsigned int timeoutMs) {
    if (!buffer || size == 0) return kNoAnswer;
    buffer[0] = 0;
    if (!diskIdentifier) return kNoAnswer;
    std::string uuid;
    kern_return_t status = request(encode(RequestVolumeUuid{diskIdentifier}), &uuid,
                                   Clock::now() + std::chrono::milliseconds(timeoutMs));
    if (status != 0) return status;
    if (uuid.size() >= size) return ERANGE; // a UUID cut short would name another volume
    std::memcpy(buffer, uuid.c_str(), uuid.size() + 1);
    return 0;
}

kern_return_t DiskArbUnmountRequest_auto(const char* diskIdentifier, unsigned int flags) {
    if (!diskIdentifier) return kNoAnswer;
    return request(encode(RequestUnmount{diskIdentifier, flags}));
}

kern_return_t DiskArbEjectRequest_auto(const char* diskIdentifier, unsigned int flags) {
    if (!diskIdentifier) return kNoAnswer;
    return request(encode(RequestEject{diskIdentifier, flags}));
}

kern_return_t DiskArbUnmountRequestRefusal_auto(const char* diskIdentifier, unsigned int flags,
                                                DiskArbRefusal* refusal) {
    return requestNamingRefusal(RequestUnmount{diskIdentifier ? diskIdentifier : "", flags},
                                diskIdentifier, refusal);
}

kern_return_t DiskArbEjectRequestRefusal_auto(const char* diskIdentifier, unsigned int flags,
                                              DiskArbRefusal* refusal) {
    return requestNamingRefusal(RequestEject{diskIdentifier ? diskIdentifier : "", flags},
                                diskIdentifier, refusal);
}

kern_return_t DiskArbCopyStatus_auto(char* buffer, size_t size) {
    if (!buffer || size == 0) return kNoAnswer;
    std::string text;
    kern_return_t status = request(encode(RequestStatus{}), &text);
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return status;
}

} // extern "C"
