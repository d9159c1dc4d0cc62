// SPDX-License-Identifier: Apache-2.0
// The application's name for logind's list of inhibitors, kept for the whole process.
#include <IOKit/pwr_mgt/IOPMApplicationName.h>

#include <Linux/Utf8.h>

#include <cerrno>
#include <mutex>

namespace iokit {
namespace {

constexpr size_t kLongestName = 255;

std::mutex nameMutex;
std::string setName;

} // namespace

void setApplicationName(const std::string& name) {
    std::lock_guard guard(nameMutex);
    char field[kLongestName + 1];
    setName.assign(field, linuxsys::copyUtf8(field, sizeof field, name));
}

std::string applicationName() {
    std::lock_guard guard(nameMutex);
    return setName.empty() ? std::string(program_invocation_short_name) : setName;
}

std::string inhibitorReason(const std::string& who) {
    return "The system waits for " + who + " to be ready before it sleeps";
}

} // namespace iokit
