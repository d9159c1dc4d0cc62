// Who may ask the daemon to mount, unmount or eject a disk.
#pragma once
#include <Linux/BlockDevices.h>

#include <sys/types.h>

namespace diskarb {

using linuxsys::BlockDevice;

// 0 when the user may act on the device, else EPERM. Root may act on every disk; another
// user on removable media, and on a loop device whose image file that user owns (so that a
// user cannot detach the images that the system or another user attached). The image is the
// file the loop device holds (by device and inode), found at its name and still linked; an
// image deleted since belongs to nobody, so only root may act on its device.
int mayAct(uid_t uid, const BlockDevice& device);

} // namespace diskarb
