// SPDX-License-Identifier: Apache-2.0
// The name this process's sleep inhibitor is listed under by logind and the desktop
// (`systemd-inhibit --list`, a desktop's "what keeps the system awake"): its "who". C++ only;
// not Mac API. The Java natives set it before registering (from the system property
// quintaver.application.name, the main bundle's name, or the main class); a program that sets
// none is listed under its process name.
#pragma once
#include <string>

namespace iokit {

// Sets the name for registrations made from now on; "" goes back to the process name. Text
// beyond 255 bytes is cut at a character's end.
void setApplicationName(const std::string& name);

// The name set, or the process's name.
std::string applicationName();

// What the inhibitor says it is for ("why"): that the system waits for the application to be
// ready before it sleeps.
std::string inhibitorReason(const std::string& who);

} // namespace iokit
