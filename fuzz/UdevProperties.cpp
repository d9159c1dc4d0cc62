// SPDX-License-Identifier: Apache-2.0
// Fuzzes the daemon's reading of udev's properties of a device: the input is KEY=value lines,
// as udev's database holds them (the encoded values' escapes included).
#include "DeviceFacts.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> properties;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            properties[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    diskarb::DeviceFacts facts = diskarb::factsFromUdevProperties(properties);
    if (facts.contents.label.size() > linuxsys::kMaxVolumeValue ||
        facts.contents.uuid.size() > linuxsys::kMaxVolumeValue)
        __builtin_trap();
    return 0;
}
