// SPDX-License-Identifier: Apache-2.0
// LoopDevice: attached with LOOP_CTL_GET_FREE and LOOP_CONFIGURE (retrying when another process
// takes the same free device first), detached with LOOP_CLR_FD after checking that the device
// still holds the image by its inode.
#include <TestSupport/LoopDevice.h>

#include <Linux/UniqueFd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace testsupport {

namespace {

constexpr int kAttachAttempts = 20; // other tests may race us for the same free device

std::string devicePath(int number) {
    return "/dev/loop" + std::to_string(number);
}

std::string why(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

} // namespace

bool createImage(const std::string& path, off_t bytes) {
    linuxsys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    return fd.valid() && ::ftruncate(fd.get(), bytes) == 0;
}

LoopDevice::LoopDevice(const std::string& image, const LoopOptions& options) {
    linuxsys::UniqueFd backing(
        ::open(image.c_str(), (options.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (!backing) {
        failure_ = why("cannot open the image " + image, errno);
        return;
    }
    struct stat st;
    if (::fstat(backing.get(), &st) != 0) {
        failure_ = why("cannot stat the image " + image, errno);
        return;
    }
    linuxsys::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control) {
        failure_ = why("cannot open /dev/loop-control", errno);
        return;
    }
    loop_config config = {};
    config.fd = static_cast<__u32>(backing.get());
    config.block_size = options.sectorSize;
    config.info.lo_flags = (options.readOnly ? LO_FLAGS_READ_ONLY : 0) |
                           (options.partitionScan ? LO_FLAGS_PARTSCAN : 0);
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(),
                 LO_NAME_SIZE - 1);
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            failure_ = why("no free loop device", errno);
            return;
        }
        std::string path = devicePath(number);
        linuxsys::UniqueFd device(
            ::open(path.c_str(), (options.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
        if (!device) {
            failure_ = why("cannot open " + path, errno);
            return;
        }
        if (::ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
            number_ = number;
            path_ = path;
            imageDevice_ = st.st_dev;
            imageInode_ = st.st_ino;
            failure_.clear();
            return;
        }
        if (errno != EBUSY) {
            failure_ = why("LOOP_CONFIGURE on " + path, errno);
            return;
        }
        failure_ = why("every free loop device was taken first", EBUSY);
    }
}

LoopDevice::LoopDevice(LoopDevice&& other) noexcept
    : number_(std::exchange(other.number_, -1)), path_(std::move(other.path_)),
      failure_(std::move(other.failure_)), imageDevice_(other.imageDevice_),
      imageInode_(other.imageInode_) {}

std::string LoopDevice::name() const {
    return attached() ? "loop" + std::to_string(number_) : std::string();
}

bool LoopDevice::announceChange() const {
    if (!attached()) return false;
    std::string uevent = "/sys/class/block/" + name() + "/uevent";
    linuxsys::UniqueFd fd(::open(uevent.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.valid() && ::write(fd.get(), "change", 6) == 6;
}

bool LoopDevice::holdsImage() const {
    if (!attached()) return false;
    linuxsys::UniqueFd device(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    loop_info64 info = {};
    if (!device || ::ioctl(device.get(), LOOP_GET_STATUS64, &info) != 0) return false;
    return info.lo_device == imageDevice_ && info.lo_inode == imageInode_;
}

bool LoopDevice::detach() {
    if (!attached()) return true;
    bool ours = holdsImage();
    bool detached = true;
    if (ours) {
        linuxsys::UniqueFd device(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        // The kernel may hold the device briefly after a test closed or unmounted it.
        detached = false;
        for (int attempt = 0; attempt < 50 && !detached; ++attempt) {
            if (device && ::ioctl(device.get(), LOOP_CLR_FD) == 0)
                detached = true;
            else if (errno == ENXIO)
                detached = true; // gone meanwhile
            else
                ::usleep(20 * 1000);
        }
        // An accepted detach completes once the last opener (udev's probe, say) closes the
        // device: wait for it (at most 5 s), so that the device is free when this returns.
        device.reset();
        for (int wait = 0; detached && wait < 250 && holdsImage(); ++wait)
            ::usleep(20 * 1000);
    }
    number_ = -1;
    return detached;
}

} // namespace testsupport
