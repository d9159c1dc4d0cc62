// Who may act on a disk: root, anyone on removable media, the owner of a loop image.
#include "Permission.h"

#include <cerrno>

namespace diskarb {

int mayAct(uid_t uid, const BlockDevice& device) {
    if (uid == 0 || device.removable) return 0;
    if (device.isLoop()) {
        // The image is the file the loop device holds, told by its identity. Its name in sysfs
        // is only a hint where to find it: a deleted image reads "PATH (deleted)", a name
        // anyone may give a file of their own in a shared directory.
        auto image = linuxsys::loopBackingIdentity(device.wholeDisk);
        if (image && linuxsys::ownerOfLinkedFile(device.backingFile, *image) == uid) return 0;
    }
    return EPERM;
}

} // namespace diskarb
