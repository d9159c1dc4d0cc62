// SPDX-License-Identifier: Apache-2.0
// Fuzzes the client library's reading of what the daemon sends: DiskArbHandleMsg with every
// callback registered (each reads the strings it is given), and the replies to requests.
#include "Messages.h"

#include <DiskArbitration/DiskArbitration.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace diskarb;

// A callback reads every byte of the strings it gets, so a string without its NUL shows.
volatile size_t sink;
void read(const char* text) {
    sink = sink + std::strlen(text);
}

void callFailed(char* disk, int, int) {
    read(disk);
}
void prenotified(char* disk, unsigned) {
    read(disk);
}
void postnotified(char* disk, int, pid_t) {
    read(disk);
}
void disconnected() {}
void changed(char* disk, char* mountpoint, char* name, int, int) {
    read(disk), read(mountpoint), read(name);
}
void complete(int) {}
void willBeChecked(char* disk, int, char* content) {
    read(disk), read(content);
}
void appeared(char* disk, unsigned, char* mountpoint, char* content, char* path, unsigned, double,
              char* fsType, char* fsName) {
    read(disk), read(mountpoint), read(content), read(path), read(fsType), read(fsName);
}

void registerCallbacks() {
    DiskArbRegisterCallback_CallFailedNotification(callFailed);
    DiskArbRegisterCallback_UnmountPreNotification(prenotified);
    DiskArbRegisterCallback_UnmountPostNotification(postnotified);
    DiskArbRegisterCallback_EjectPreNotification(prenotified);
    DiskArbRegisterCallback_EjectPostNotification(postnotified);
    DiskArbRegisterCallback_ClientDisconnectedNotification(disconnected);
    DiskArbRegisterCallback_DiskChangedNotification(changed);
    DiskArbRegisterCallback_NotificationComplete(complete);
    DiskArbRegisterCallback_DiskWillBeCheckedNotification(willBeChecked);
    DiskArbAddCallbackHandler(kDA_DISK_APPEARED_COMPLETE, reinterpret_cast<void*>(appeared), 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (registerCallbacks(), true);
    (void)registered;

    // A received message is at least a header, and says its own size.
    std::vector<uint8_t> message(data, data + size);
    message.resize(std::max(size, sizeof(mach_msg_header_t)));
    auto* header = reinterpret_cast<mach_msg_header_t*>(message.data());
    header->msgh_size = static_cast<mach_msg_size_t>(message.size());
    // The reply buffer a caller hands in: 1024 bytes, as the header file promises to fit.
    std::vector<uint8_t> reply(1024);
    DiskArbHandleMsg(header, reinterpret_cast<mach_msg_header_t*>(reply.data()));

    Received input(data, size);
    (void)decodeAs<RequestResult>(input);
    if (auto text = decodeAs<StatusText>(input)) read(text->text.c_str());
    if (auto uuid = decodeAs<VolumeUuid>(input)) read(uuid->volumeUuid.c_str());
    if (auto mount = decodeAs<MountThroughDesktop>(input)) read(mount->object.c_str());
    if (auto refused = decodeAs<RefusedByClient>(input)) read(refused->program.c_str());
    return 0;
}
