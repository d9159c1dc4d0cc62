// SPDX-License-Identifier: Apache-2.0
// The desktop disk service's names, errors, and the mount a client asks for itself.
#include <Linux/UDisks.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace linuxsys::udisks {
namespace {

// A mount may wait for the user's password: bounded as polkit bounds an authentication.
constexpr uint64_t kInteractiveTimeoutUsec = 10ull * 60 * 1000 * 1000;

bool named(const char* name, const char* suffix) {
    static constexpr const char kErrorPrefix[] = "org.freedesktop.UDisks2.Error.";
    return std::strncmp(name, kErrorPrefix, sizeof kErrorPrefix - 1) == 0 &&
           std::strcmp(name + sizeof kErrorPrefix - 1, suffix) == 0;
}

} // namespace

std::string blockObject(const std::string& id) {
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (unsigned char c : id) {
        if (std::isalnum(c)) {
            path += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            path += escaped;
        }
    }
    return path;
}

int errnoOf(const BusError& error) {
    const char* name = error.name();
    if (named(name, "NotAuthorized") || named(name, "NotAuthorizedCanObtain") ||
        named(name, "NotAuthorizedDismissed"))
        return EPERM;
    if (named(name, "DeviceBusy") || named(name, "AlreadyMounted")) return EBUSY;
    if (named(name, "NotMounted")) return EINVAL;
    if (named(name, "Cancelled")) return ECANCELED;
    if (named(name, "Timedout")) return ETIMEDOUT;
    if (named(name, "NotSupported")) return EOPNOTSUPP;
    // Nobody has the name, or the service does not know the object or the call: it is not
    // acting on the disk, and whoever asked may act by itself.
    if (error.has(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.has(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        error.has(SD_BUS_ERROR_UNKNOWN_OBJECT) || error.has(SD_BUS_ERROR_UNKNOWN_METHOD))
        return EAGAIN;
    // No answer in time: the service may still be at work on the disk (an unmount writing a
    // stick's data back), so nobody else may start on it.
    if (error.has(SD_BUS_ERROR_NO_REPLY) || error.has(SD_BUS_ERROR_TIMEOUT)) return ETIMEDOUT;
    return EIO;
}

bool running(sd_bus* bus) {
    return bus && nameHasOwner(bus, kService);
}

int mountAsCaller(sd_bus* bus, const std::string& object, std::string& mountpoint) {
    if (!bus) return EAGAIN;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kService, object.c_str(), kFilesystemInterface,
                                       "Mount") < 0)
        return EIO;
    BusMessage call(raw);
    if (sd_bus_message_append(raw, "a{sv}", 0) < 0) return EIO;
    sd_bus_message_set_allow_interactive_authorization(raw, 1);
    BusError error;
    sd_bus_message* replyRaw = nullptr;
    if (sd_bus_call(bus, raw, kInteractiveTimeoutUsec, error.get(), &replyRaw) < 0)
        return error.isSet() ? errnoOf(error) : EIO;
    BusMessage reply(replyRaw);
    const char* path = nullptr;
    if (sd_bus_message_read(replyRaw, "s", &path) < 0 || !path) return EIO;
    mountpoint = path;
    return 0;
}

} // namespace linuxsys::udisks
