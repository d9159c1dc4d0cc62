// SPDX-License-Identifier: Apache-2.0
// DesktopPrompt: which desktop prompter asks, and what its dialog says (see the header).
#include "DesktopPrompt.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace keychain {
namespace {

bool set(const char* name) {
    // An empty variable counts as unset, so DISPLAY="" is no display.
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether XDG_CURRENT_DESKTOP (a list separated by ':') names KDE.
bool inKdeSession() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return false;
    std::string_view list = desktops;
    while (!list.empty()) {
        size_t end = list.find(':');
        // Each entry must equal KDE exactly: for "ubuntu:KDE" the first entry fails, the prefix up
        // to ':' is dropped and "KDE" matches; "KDE-x" never does.
        if (list.substr(0, end) == "KDE") return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

bool inGraphicalSession() {
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
    // An address in the environment is taken as is, unchecked; otherwise the default socket
    // $XDG_RUNTIME_DIR/bus must exist and be a socket.
    if (set("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info;
    std::string bus = std::string(runtime) + "/bus";
    return ::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

AccessAnswer askOnDesktop(const AccessQuestion& question, int timeoutSeconds) {
    if (inKdeSession()) {
        AccessAnswer answer = askThroughKdialog(question, timeoutSeconds);
        // Only notAsked falls back to gcr; any other kdialog answer, unanswered included, is
        // final.
        if (answer != AccessAnswer::notAsked) return answer;
    }
    return askThroughGcr(question, timeoutSeconds);
}

std::string promptMessage(const AccessQuestion& question) {
    // Each field goes in as given, so escaping is the caller's.
    return "\"" + question.application + "\" wants to " + question.operation +
           " the keychain item \"" + question.item + "\".";
}

std::string promptDetails(const AccessQuestion& question) {
    std::string text = "Program: " + question.program + "\nItem: " + question.item;
    // Service and Account lines appear only when those fields are non-empty.
    if (!question.service.empty()) text += "\nService: " + question.service;
    if (!question.account.empty()) text += "\nAccount: " + question.account;
    return text;
}

} // namespace keychain
