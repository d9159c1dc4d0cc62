// SPDX-License-Identifier: Apache-2.0
// LoopDevice: an image file attached to a free loop device for one test, detached again when
// the object goes, but only while the device still holds that image: a device detached behind
// its back and taken by someone else is left alone.
#pragma once
#include <string>
#include <sys/types.h>

namespace testsupport {

struct LoopOptions {
    bool readOnly = false;
    unsigned sectorSize = 0;    // logical block size; 0 keeps the kernel's 512
    bool partitionScan = false; // let the kernel read a partition table (loopNpM)
};

// Makes (or truncates) a sparse file of `bytes` at `path`; false with errno set on failure.
bool createImage(const std::string& path, off_t bytes);

class LoopDevice {
  public:
    // Attaches `image` (which must exist) to a free loop device. Check attached(); when it
    // failed, failure() says why (for a skip or an assertion message).
    explicit LoopDevice(const std::string& image, const LoopOptions& options = {});
    ~LoopDevice() { detach(); }
    LoopDevice(LoopDevice&& other) noexcept;
    LoopDevice& operator=(LoopDevice&&) = delete;
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool attached() const { return number_ >= 0; }
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; } // "/dev/loop3"
    std::string name() const;                         // "loop3", the BSD name
    int number() const { return number_; }

    // Tells udev the device's contents changed (a change uevent), as the desktop's disk service
    // does after it formats a device: udev probes it again. Needed after writing a file system
    // onto the attached device, since udev's own watch misses a write that ends before udev has
    // finished with the attach's event. False when the event could not be sent.
    bool announceChange() const;

    // Whether the device still holds our image (false once someone detached it).
    bool holdsImage() const;

    // Detaches now if the device still holds our image, waiting (at most 5 s) until the kernel
    // has let go of it; true when it is no longer attached by us. Later calls (and the
    // destructor) do nothing.
    bool detach();

  private:
    int number_ = -1;
    std::string path_;
    std::string failure_;
    dev_t imageDevice_ = 0;
    ino_t imageInode_ = 0;
};

} // namespace testsupport
