// SPDX-License-Identifier: Apache-2.0
// udev's devices and events through sd-device; the monitor's sd-event loop runs inside the
// daemon's event loop (its descriptor is watched there, and it runs without waiting).
#include "Linux/UdevDevices.h"

#include <systemd/sd-device.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <iterator>
#include <sys/epoll.h>
#include <unistd.h>

namespace linuxsys {
namespace {

// Copies the device's sysname, subsystem, initialized flag, action name and every property into a
// UdevDevice. A lookup that fails leaves its field at its default.
UdevDevice describe(sd_device* device) {
    UdevDevice described;
    const char* text = nullptr;
    if (sd_device_get_sysname(device, &text) >= 0 && text) described.sysname = text;
    if (sd_device_get_subsystem(device, &text) >= 0 && text) described.subsystem = text;
    described.initialized = sd_device_get_is_initialized(device) > 0;
    sd_device_action_t action;
    if (sd_device_get_action(device, &action) >= 0 && action >= 0 &&
        action < _SD_DEVICE_ACTION_MAX) {
        // The names are indexed by sd_device_action_t. The size check also skips an action below
        // _SD_DEVICE_ACTION_MAX that this table has no name for.
        static const char* const names[] = {"add",    "remove",  "change", "move",
                                            "online", "offline", "bind",   "unbind"};
        if (static_cast<size_t>(action) < std::size(names)) described.action = names[action];
    }
    const char* value = nullptr;
    for (const char* key = sd_device_get_property_first(device, &value); key;
         key = sd_device_get_property_next(device, &value))
        described.properties[key] = value ? value : "";
    return described;
}

} // namespace

bool udevRunning(const std::string& controlPath) {
    return ::access(controlPath.c_str(), F_OK) == 0;
}

// sd-device returns errors as negative numbers, so errno gets the positive one (r = -ENODEV leaves
// errno ENODEV). The device reference is dropped only after describe has copied out what it needs.
std::optional<UdevDevice> udevDevice(const std::string& subsystem, const std::string& sysname) {
    sd_device* device = nullptr;
    if (int r = sd_device_new_from_subsystem_sysname(&device, subsystem.c_str(), sysname.c_str());
        r < 0) {
        errno = -r;
        return std::nullopt;
    }
    UdevDevice described = describe(device);
    sd_device_unref(device);
    return described;
}

UdevMonitor::UdevMonitor(EventLoop& loop, const std::string& subsystem, Handler handler)
    : loop_(loop), handler_(std::move(handler)) {
    // A constructor cannot return a result, so a failed start is reported only through errno.
    // Whatever start created before failing is released by the destructor.
    if (int r = start(subsystem); r < 0) errno = -r;
}

// Returns 0 or a negative errno. The monitor is attached to its own event object before it starts,
// and the event descriptor is handed to the daemon's loop last. Handlers therefore run only from
// that loop's callback.
int UdevMonitor::start(const std::string& subsystem) {
    if (int r = sd_event_new(&event_); r < 0) return r;
    if (int r = sd_device_monitor_new(&monitor_); r < 0) return r;
    // Room for a burst of events (many devices attached at once): what overflows is lost.
    (void)sd_device_monitor_set_receive_buffer_size(monitor_, 8 << 20);
    int r =
        sd_device_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem.c_str(), nullptr);
    if (r < 0) return r;
    if (r = sd_device_monitor_attach_event(monitor_, event_); r < 0) return r;
    // A captureless lambda converts to the C callback type; the object reaches it through the
    // userdata pointer. The destructor removes the watch first, so no callback runs on a destroyed
    // monitor.
    auto received = [](sd_device_monitor*, sd_device* device, void* self) {
        static_cast<UdevMonitor*>(self)->handler_(describe(device));
        return 0;
    };
    if (r = sd_device_monitor_start(monitor_, received, this); r < 0) return r;
    int fd = sd_event_get_fd(event_);
    if (fd < 0) return fd;
    // sd_event_run with timeout 0 returns a positive value while it dispatched something, so the
    // loop drains all pending events and then stops.
    watch_ = loop_.add(fd, EPOLLIN, [this](uint32_t) {
        // Everything that is ready, without waiting.
        while (sd_event_run(event_, 0) > 0) {
        }
    });
    // loop_.add signals failure with kNoWatch and errno.
    return watch_ == EventLoop::kNoWatch ? -errno : 0;
}

// Each member is checked on its own because start may have stopped partway. The watch goes first
// so the loop stops calling into this object before the monitor and event are freed.
UdevMonitor::~UdevMonitor() {
    if (watch_ != EventLoop::kNoWatch) loop_.remove(watch_);
    if (monitor_) sd_device_monitor_unref(monitor_);
    if (event_) sd_event_unref(event_);
}

} // namespace linuxsys
