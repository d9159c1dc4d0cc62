// SPDX-License-Identifier: Apache-2.0
// The sysfs block-device reader: one device's attributes by name or by directory, the list
// of every block device's name, and the identity and owner of a loop device's file.
#include <Linux/BlockDevices.h>
#include <Linux/Directory.h>
#include <Linux/UniqueFd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/loop.h>
#include <memory>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxsys {

namespace {

// Attributes are one short line; anything longer is not one we read.
constexpr size_t maxAttributeSize = 4096;

std::optional<std::string> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// The attribute's text without the newline the kernel ends it with (a loop device's file name
// may hold newlines of its own); nothing, with errno set, when it is missing or unreadable.
std::optional<std::string> readAttribute(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string text(maxAttributeSize, '\0');
    ssize_t n;
    do {
        n = ::read(fd.get(), text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    text.resize(static_cast<size_t>(n));
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

bool hasAttribute(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <class T> std::optional<T> numberOf(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <class T> std::optional<T> numberAttribute(const std::string& path) {
    std::optional<std::string> text = readAttribute(path);
    return text ? numberOf<T>(*text) : std::nullopt;
}

// "7:9" as the kernel writes a device number.
std::optional<dev_t> deviceNumber(const std::string& path) {
    std::optional<std::string> text = readAttribute(path);
    if (!text) return std::nullopt;
    size_t colon = text->find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto major = numberOf<unsigned>(std::string_view(*text).substr(0, colon));
    auto minor = numberOf<unsigned>(std::string_view(*text).substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return makedev(*major, *minor);
}

std::string lastComponent(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string parentDirectory(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

} // namespace

std::optional<BlockDevice> readBlockDevice(const std::string& sysfsRoot, const std::string& id) {
    if (!isPlainName(id)) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::optional<std::string> dir = canonical(sysfsRoot + "/class/block/" + id);
    if (!dir) return std::nullopt;
    return readBlockDeviceAt(sysfsRoot, *dir);
}

std::optional<BlockDevice> readBlockDeviceAt(const std::string& sysfsRoot,
                                             const std::string& deviceDirectory) {
    std::optional<std::string> dir = canonical(deviceDirectory);
    if (!dir) return std::nullopt;
    std::optional<dev_t> number = deviceNumber(*dir + "/dev");
    if (!number) {
        errno = ENODEV;
        return std::nullopt;
    }

    BlockDevice device;
    device.id = lastComponent(*dir);
    device.number = *number;
    std::string root = canonical(sysfsRoot).value_or(sysfsRoot);
    device.devicePath = dir->starts_with(root + "/") ? dir->substr(root.size()) : *dir;
    device.sectors = numberAttribute<uint64_t>(*dir + "/size").value_or(0);
    device.readOnly = readAttribute(*dir + "/ro") == "1";

    device.whole = !hasAttribute(*dir + "/partition");
    std::string wholeDir = device.whole ? *dir : parentDirectory(*dir);
    device.wholeDisk = lastComponent(wholeDir);
    device.removable = readAttribute(wholeDir + "/removable") == "1";
    // Partitions have no queue of their own: the disk's block size is theirs.
    uint32_t blockSize =
        numberAttribute<uint32_t>(wholeDir + "/queue/logical_block_size").value_or(0);
    if (blockSize > 0) device.logicalBlockSize = blockSize;
    if (device.isLoop())
        device.backingFile = readAttribute(wholeDir + "/loop/backing_file").value_or("");
    return device;
}

std::vector<std::string> listBlockDevices(const std::string& sysfsRoot) {
    std::vector<std::string> names;
    auto entries = readDirectory(
        UniqueFd(::open((sysfsRoot + "/class/block").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!entries) return names;
    for (auto& entry : *entries)
        names.push_back(std::move(entry.name));
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<FileIdentity> loopBackingIdentity(const std::string& loopName,
                                                const std::string& devRoot) {
    if (!isPlainName(loopName)) {
        errno = EINVAL;
        return std::nullopt;
    }
    // O_NONBLOCK: nothing here reads the medium. The open does not detach an autoclear device:
    // such a device is held open by whoever uses it, and ours is not the last close.
    UniqueFd device(
        ::open((devRoot + "/" + loopName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!device) return std::nullopt;
    loop_info64 info = {};
    if (::ioctl(device.get(), LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
}

std::optional<uid_t> ownerOfLinkedFile(const std::string& path, FileIdentity identity) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (FileIdentity{st.st_dev, st.st_ino} != identity || st.st_nlink == 0) {
        errno = ENOENT;
        return std::nullopt;
    }
    return st.st_uid;
}

bool isDiskWithMedia(const BlockDevice& device) {
    bool memory = device.wholeDisk.starts_with("ram") || device.wholeDisk.starts_with("zram");
    return device.sectors > 0 && !memory && (!device.isLoop() || !device.backingFile.empty());
}

bool BlockDevice::onUsb() const {
    for (size_t start = 0; start < devicePath.size();) {
        size_t end = devicePath.find('/', start);
        if (end == std::string::npos) end = devicePath.size();
        std::string_view part(devicePath.data() + start, end - start);
        if (part.size() > 3 && part.starts_with("usb") &&
            part.find_first_not_of("0123456789", 3) == std::string_view::npos)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace linuxsys
