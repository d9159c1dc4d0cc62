// SPDX-License-Identifier: Apache-2.0
// A device's facts from the volume probe or from udev's properties.
#include "DeviceFacts.h"

#include <cctype>

namespace diskarb {
namespace {

// udev's *_ENC values: the bytes as the file system has them, with \xNN for the bytes that
// are not plain printable characters (its plain values have those, spaces too, replaced by
// '_'). An escape cut short stays as it is.
std::string decodeEnc(const std::string& encoded) {
    std::string bytes;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 3]))) {
            bytes.push_back(static_cast<char>(std::stoi(encoded.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            bytes.push_back(encoded[i]);
        }
    }
    return bytes;
}

} // namespace

DeviceFacts probedFacts(const std::string& id) {
    DeviceFacts facts;
    if (auto contents = linuxsys::probeVolume("/dev/" + id)) facts.contents = std::move(*contents);
    return facts;
}

DeviceFacts factsFromUdevProperties(const std::map<std::string, std::string>& properties) {
    auto value = [&](const char* key) {
        auto found = properties.find(key);
        if (found == properties.end()) return std::string();
        // Bounded as the probe bounds what it reads.
        return found->second.substr(0, linuxsys::kMaxVolumeValue);
    };
    DeviceFacts facts;
    // A partition table's own UUID and type are no file system's: udev gives them as
    // ID_PART_TABLE_*, never as ID_FS_*.
    facts.contents.fsType = value("ID_FS_TYPE");
    // The encoded values are the file system's own bytes, as the probe reads them.
    auto raw = [&](const char* encoded, const char* plain) {
        auto found = properties.find(encoded);
        if (found == properties.end()) return value(plain);
        return decodeEnc(found->second).substr(0, linuxsys::kMaxVolumeValue);
    };
    facts.contents.uuid = raw("ID_FS_UUID_ENC", "ID_FS_UUID");
    facts.contents.label = raw("ID_FS_LABEL_ENC", "ID_FS_LABEL");
    facts.contents.partitioning = value("ID_PART_ENTRY_TYPE");
    if (facts.contents.partitioning.empty())
        facts.contents.partitioning = value("ID_PART_TABLE_TYPE");
    facts.hints.ignore = value("UDISKS_IGNORE") == "1";
    facts.hints.system = value("UDISKS_SYSTEM") == "1";
    facts.hints.notSystem = value("UDISKS_SYSTEM") == "0";
    facts.hints.autoMount = value("UDISKS_AUTO");
    return facts;
}

} // namespace diskarb
