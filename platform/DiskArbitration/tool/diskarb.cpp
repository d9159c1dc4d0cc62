// SPDX-License-Identifier: Apache-2.0
// diskarb: asks the disk arbitration daemon for things, as any application may.
//   diskarb list                 the disks the daemon knows, then exit
//   diskarb watch [--refuse N]   print every notification until interrupted; answer unmount
//                                and eject requests with N (default 0: no objection)
//   diskarb mount ID | unmount ID | eject ID
//   diskarb mount-volume UUID [ID]
//                                mount the disk whose file system has this UUID; when several
//                                disks you may act on carry it, the one named ID
//   diskarb status               the daemon's clients and disks
// QUINTAVER_DISKARB_SOCKET names a daemon other than the default one.
#include "Protocol.h"
#include <Linux/ProgramOptions.h>

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>
#include <DiskArbitration/DiskArbitration.h>
#include <System/errno.h>
#include <mach/mach.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// How long mount-volume waits for the daemon: it may be busy with requests before this one.
constexpr unsigned kMountVolumeWaitMs = 60000;

// Set by main for the list command: watch then registers only the appeared and completion
// callbacks, and the first completion notification stops the loop instead of being printed.
bool listOnly = false;
// Set only by complete in list mode, so watch can tell a loop stopped by a finished list from one
// that ended because the daemon hung up.
bool listComplete = false;
// The answer sent to every unmount and eject request in watch mode; 0 raises no objection, and
// atoi turns a non-numeric argument into 0.
int refusal = 0;
// Errors arrive in the Mac's numbering; Linux's words for the same error describe them.
std::string machineWords(int error) {
    // Zero is success; a Mac error with no Linux counterpart (linuxErrnoFromMac gives 0) is shown
    // by number, for example "error 12345".
    if (error == 0) return "ok";
    int linuxErrno = macos::linuxErrnoFromMac(error);
    return linuxErrno ? std::strerror(linuxErrno) : "error " + std::to_string(error);
}

void appeared(char* disk, unsigned flags, char* mountpoint, char* ioContent, char* path,
              unsigned sequence, double time, char* fsType, char* fsName) {
    // Empty file system type, mount point and content strings print as "-" so every field stays
    // present; the flush makes each line visible at once when output goes to a pipe.
    std::printf("disk %-10s flags=0x%03x fs=%-6s name=\"%s\" mounted=%s content=%s path=%s "
                "seq=%u time=%.3f\n",
                disk, flags, *fsType ? fsType : "-", fsName, *mountpoint ? mountpoint : "-",
                *ioContent ? ioContent : "-", path, sequence, time);
    std::fflush(stdout);
}

void unmountPre(char* disk, unsigned flags) {
    std::printf("unmount-request %s flags=0x%x answer=%d\n", disk, flags, refusal);
    std::fflush(stdout);
    // The request is answered right inside the callback, with the same refusal for every disk.
    DiskArbUnmountPreNotifyAck_async_auto(disk, refusal);
}

void ejectPre(char* disk, unsigned flags) {
    std::printf("eject-request %s flags=0x%x answer=%d\n", disk, flags, refusal);
    std::fflush(stdout);
    DiskArbEjectPreNotifyAck_async_auto(disk, refusal);
}

void unmountPost(char* disk, int error, pid_t pid) {
    std::printf("unmounted %s error=%d pid=%d\n", disk, error, pid);
    std::fflush(stdout);
}

void ejectPost(char* disk, int error, pid_t pid) {
    std::printf("ejected %s error=%d pid=%d\n", disk, error, pid);
    std::fflush(stdout);
}

void callFailed(char* disk, int type, int error) {
    std::printf("failed %s call=%d error=%d\n", disk, type, error);
    std::fflush(stdout);
}

// In watch mode each completion is printed and the loop goes on; in list mode nothing is printed
// and the loop stops after the first completion.
void complete(int type) {
    if (!listOnly) {
        std::printf("complete %d\n", type);
        std::fflush(stdout);
    }
    if (listOnly) {
        listComplete = true;
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
}

// One fixed 1024-byte buffer that DiskArbHandleMsg fills with the reply to each incoming message;
// handle runs from the run loop that watch runs.
char reply[1024];
void handle(CFMachPortRef, void* msg, CFIndex, void*) {
    DiskArbHandleMsg(static_cast<mach_msg_header_t*>(msg),
                     reinterpret_cast<mach_msg_header_t*>(reply));
    // The reply built for the message is sent back before the loop reads the next one.
    mach_msg_send(reinterpret_cast<mach_msg_header_t*>(reply));
}

// Kept outside watch so the signal handler can reach it; watch sets it before the handlers are
// installed.
CFRunLoopRef loop;
void stop(int) {
    CFRunLoopStop(loop);
}

int watch() {
    mach_port_t port;
    kern_return_t status = DiskArbStart(&port);
    if (status != 0) {
        std::fprintf(stderr, "diskarb: no disk arbitration daemon answers on %s (status %d)\n",
                     diskarb::socketPath().c_str(), status);
        return 1;
    }
    // Disk appearances are wanted in both modes; the remaining notifications are registered only
    // when watching.
    DiskArbAddCallbackHandler(kDA_DISK_APPEARED_COMPLETE, reinterpret_cast<void*>(appeared), 1);
    DiskArbRegisterCallback_NotificationComplete(complete);
    if (!listOnly) {
        DiskArbRegisterCallback_UnmountPreNotification(unmountPre);
        DiskArbRegisterCallback_EjectPreNotification(ejectPre);
        DiskArbRegisterCallback_UnmountPostNotification(unmountPost);
        DiskArbRegisterCallback_EjectPostNotification(ejectPost);
        DiskArbRegisterCallback_CallFailedNotification(callFailed);
    }
    DiskArbUpdateClientFlags();
    auto machPort = cf::CFRef<CFMachPortRef>::adopt(
        CFMachPortCreateWithPort(nullptr, port, handle, nullptr, nullptr));
    // The source is made only when the Mach port wrapper exists, so a failure of either shows up
    // as a null source in the check below.
    auto source = cf::CFRef<CFRunLoopSourceRef>::adopt(
        machPort ? CFMachPortCreateRunLoopSource(nullptr, machPort.get(), 0) : nullptr);
    loop = CFRunLoopGetCurrent();
    if (!source || !loop) {
        std::fprintf(stderr, "diskarb: cannot wait for the daemon's messages\n");
        return 1;
    }
    CFRunLoopAddSource(loop, source.get(), kCFRunLoopDefaultMode);
    // Installed only after the source is on the loop, so an interrupt always stops a loop that is
    // set; CFRunLoopRun then returns and watch exits with 0.
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    CFRunLoopRun();
    // The loop also ends when the daemon hangs up (its port is gone): a list cut short is no
    // list.
    if (listOnly && !listComplete) {
        std::fprintf(stderr, "diskarb: the daemon hung up before the list was complete\n");
        return 1;
    }
    return 0;
}

// Gives the exit status: 0 on success, 1 on any failure. Status -1 means the daemon could not be
// reached; EEXIST from mount-volume means the UUID is ambiguous among the disks the caller may act
// on.
int report(const char* what, const char* disk, kern_return_t status) {
    if (status == 0) return 0;
    if (status == -1)
        std::fprintf(stderr, "diskarb: no disk arbitration daemon answers on %s\n",
                     diskarb::socketPath().c_str());
    else if (status == macos::MAC_EEXIST && std::strcmp(what, "mount-volume") == 0)
        std::fprintf(stderr,
                     "diskarb: mount-volume %s: more than one disk you may act on carries "
                     "it (diskarb status shows each disk's uuid=); name one after the UUID\n",
                     disk);
    else
        std::fprintf(stderr, "diskarb: %s %s: %s (%d)\n", what, disk, machineWords(status).c_str(),
                     status);
    return 1;
}

const char usageText[] =
    "usage: diskarb list | watch [--refuse N] | status | mount ID | unmount ID | eject ID\n"
    "       diskarb mount-volume UUID [ID]\n"
    "       diskarb --version | --help\n"
    "Asks the disk arbitration daemon for things, as any application may.\n"
    "  list                the disks the daemon knows, then exit\n"
    "  watch [--refuse N]  every notification until interrupted; unmount and eject requests\n"
    "                      answered with N (0, no objection, by default)\n"
    "  status              the daemon's clients and disks\n"
    "  mount ID, unmount ID, eject ID\n"
    "                      the disk ID (a BSD name such as sdb1) mounted, unmounted, ejected\n"
    "  mount-volume UUID [ID]\n"
    "                      the disk whose file system has this UUID mounted; ID chooses when\n"
    "                      several carry it\n"
    "QUINTAVER_DISKARB_SOCKET names a daemon other than the default one.\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Answers --version and --help itself and returns their status; any other arguments fall
    // through to the commands below.
    if (auto status = linuxsys::answerStandardOption(argc, argv, "diskarb", usageText)) {
        return *status;
    }
    if (argc < 2) return usage();
    std::string command = argv[1];
    // "list" takes no arguments; "list X" falls through to the generic handling below and ends in
    // usage.
    if (command == "list" && argc == 2) {
        listOnly = true;
        return watch();
    }
    if (command == "watch") {
        // Exactly "watch --refuse N" or a bare "watch"; any other argument count or flag is a
        // usage error.
        if (argc == 4 && std::strcmp(argv[2], "--refuse") == 0)
            refusal = std::atoi(argv[3]);
        else if (argc != 2)
            return usage();
        return watch();
    }
    if (command == "status" && argc == 2) {
        static char text[65536];
        // A 64 KiB static buffer holds the daemon's text; any nonzero result is reported as the
        // daemon not answering, status -1.
        if (DiskArbCopyStatus_auto(text, sizeof text) != 0) return report("status", "", -1);
        std::fputs(text, stdout);
        return 0;
    }
    if (command == "mount-volume" && (argc == 3 || argc == 4)) {
        const char* uuid = argv[2];
        // Without a second argument no disk is preferred, and an ambiguous UUID makes the daemon
        // answer EEXIST.
        const char* preferred = argc == 4 ? argv[3] : nullptr;
        return report("mount-volume", uuid,
                      DiskArbRequestMountVolume_auto(uuid, preferred, kMountVolumeWaitMs));
    }
    // Every remaining command takes exactly one disk name; a three-argument unknown command also
    // ends in usage.
    if (argc != 3) return usage();
    const char* disk = argv[2];
    if (command == "mount") return report("mount", disk, DiskArbRequestMount_auto(disk));
    if (command == "unmount") return report("unmount", disk, DiskArbUnmountRequest_auto(disk, 0));
    if (command == "eject") return report("eject", disk, DiskArbEjectRequest_auto(disk, 0));
    return usage();
}
