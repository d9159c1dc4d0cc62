// SPDX-License-Identifier: Apache-2.0
// Who may ask the daemon to mount, unmount or eject a disk: polkit decides, asked with the
// desktop disk service's own action ids, chosen by its rules, so that an administrator's
// polkit rules for the desktop's disks govern this daemon too. This file only chooses the
// questions; the daemon asks them (ServiceRequests.cpp) and a refusal, or no polkitd to ask, is
// EPERM.
#pragma once
#include "OperationQueue.h"

#include <Linux/BlockDevices.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace diskarb {

using linuxsys::BlockDevice;

// How the whole disk goes when ejected: a loop device is detached, a drive on USB (or any that
// can) is powered off as "safely remove" does, removable media is ejected.
enum class EjectKind { detachLoop, powerOff, ejectMedia };

// What the rules look at, for the requester and one disk.
struct PermissionFacts {
    bool system = false;      // a system disk: not removable, or hinted so by the desktop
    bool onUserSeat = false;  // the requester has an active session on the disk's seat
    bool setUpByUser = false; // a loop device on an image file the requester owns
    // For an unmount or eject, who mounted each of its mounted volumes (nothing: not known).
    std::vector<std::optional<uid_t>> mountedBy;
    EjectKind eject = EjectKind::ejectMedia;
};

// The polkit actions to ask, in order; every one must be granted. Empty: allowed without
// asking (root; a loop device the requester set up; an unmount of the requester's own mounts).
std::vector<std::string> actionsFor(RequestKind kind, uid_t uid, const PermissionFacts& facts);

// Whether the loop device is on an image the user owns. The image is the file the loop device
// holds (by device and inode), found at its name and still linked; an image deleted since
// belongs to nobody. False for any other device.
bool loopSetUpBy(uid_t uid, const BlockDevice& device);

} // namespace diskarb
