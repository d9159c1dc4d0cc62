// SPDX-License-Identifier: Apache-2.0
// The polkit actions a disk request is asked as, chosen as the desktop's disk service
// chooses them: a system disk's "-system" action before another seat's "-other-seat" one.
#include "Permission.h"

namespace diskarb {
namespace {

constexpr const char* kActionPrefix = "org.freedesktop.udisks2.";

std::string action(const char* base, const PermissionFacts& facts) {
    std::string id = std::string(kActionPrefix) + base;
    if (facts.system) return id + "-system";
    if (!facts.onUserSeat) return id + "-other-seat";
    return id;
}

void unmountActions(uid_t uid, const PermissionFacts& facts, std::vector<std::string>& out) {
    if (facts.setUpByUser) return;
    for (const auto& by : facts.mountedBy)
        if (!by || *by != uid) {
            out.push_back(std::string(kActionPrefix) + "filesystem-unmount-others");
            return;
        }
}

} // namespace

std::vector<std::string> actionsFor(RequestKind kind, uid_t uid, const PermissionFacts& facts) {
    std::vector<std::string> actions;
    if (uid == 0) return actions;
    switch (kind) {
    case RequestKind::Mount:
    case RequestKind::MountVolume:
        if (!facts.setUpByUser) actions.push_back(action("filesystem-mount", facts));
        break;
    case RequestKind::Unmount:
        unmountActions(uid, facts, actions);
        break;
    case RequestKind::Eject:
        unmountActions(uid, facts, actions);
        switch (facts.eject) {
        case EjectKind::detachLoop:
            if (!facts.setUpByUser)
                actions.push_back(std::string(kActionPrefix) + "loop-delete-others");
            break;
        case EjectKind::powerOff:
            actions.push_back(action("power-off-drive", facts));
            break;
        case EjectKind::ejectMedia:
            actions.push_back(action("eject-media", facts));
            break;
        }
        break;
    }
    return actions;
}

bool loopSetUpBy(uid_t uid, const BlockDevice& device) {
    if (!device.isLoop()) return false;
    // The image's name in sysfs is only a hint where to find it: a deleted image reads
    // "PATH (deleted)", a name anyone may give a file of their own in a shared directory.
    auto image = linuxsys::loopBackingIdentity(device.wholeDisk);
    return image && linuxsys::ownerOfLinkedFile(device.backingFile, *image) == uid;
}

} // namespace diskarb
