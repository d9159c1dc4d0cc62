// SPDX-License-Identifier: Apache-2.0
// Devices as udev sees them, where udevd runs: a device with the properties udev's rules
// gave it (its own probe's ID_FS_* values, the desktop's hints), and udev's events, which come
// after its rules ran (the kernel's own uevents come before). Read through libsystemd's
// sd-device, which reads udev's database and listens on udev's netlink group.
//
// Whether udev runs is told as programs built on udev's library tell it: by its control
// socket. Where it does not, nobody processes the kernel's events and udev's database is
// empty; a program then reads the kernel's uevents and the devices themselves.
#pragma once
#include <Linux/EventLoop.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

typedef struct sd_event sd_event;
typedef struct sd_device_monitor sd_device_monitor;

namespace linuxsys {

inline constexpr const char* kUdevControl = "/run/udev/control";

// Whether udevd runs: its control socket exists.
bool udevRunning(const std::string& controlPath = kUdevControl);

struct UdevDevice {
    std::string action;       // of an event: "add", "change", "remove"...; "" otherwise
    std::string sysname;      // the kernel's name: loop3, sdb1
    std::string subsystem;    // "block"
    bool initialized = false; // udev's rules have run on it (it is in udev's database)
    std::map<std::string, std::string> properties; // udev's, ID_FS_TYPE=ext4...
};

// One device as udev's database has it now; nothing, with errno set, when there is no such
// device.
std::optional<UdevDevice> udevDevice(const std::string& subsystem, const std::string& sysname);

// udev's events of one subsystem, delivered from a daemon's event loop.
class UdevMonitor {
  public:
    using Handler = std::function<void(const UdevDevice& device)>;
    UdevMonitor(EventLoop& loop, const std::string& subsystem, Handler handler);
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;
    // False (errno set) when the monitor could not be set up.
    bool valid() const { return watch_ != EventLoop::kNoWatch; }

  private:
    int start(const std::string& subsystem); // 0 or -errno
    EventLoop& loop_;
    Handler handler_;
    sd_event* event_ = nullptr;
    sd_device_monitor* monitor_ = nullptr;
    EventLoop::Watch watch_ = EventLoop::kNoWatch;
};

} // namespace linuxsys
