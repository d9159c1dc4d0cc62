// SPDX-License-Identifier: Apache-2.0
// DesktopPrompt: a keychain item's access confirmed through the desktop's own prompter, where
// no askpass program is to be used (Askpass.h) and a graphical session runs:
// - in a KDE session (XDG_CURRENT_DESKTOP names KDE) with kdialog installed, KDE's dialog
//   program kdialog (run as a child, nothing of KDE in this library; KdePrompt.cpp);
// - otherwise GNOME's system prompter (gcr-prompter, reached through gcr's GcrSystemPrompt on
//   the session bus; GnomePrompt.cpp), which other desktops have where gcr is installed.
//
// The dialog, titled kDesktopPromptTitle, names the program (a short name on its first line,
// the whole program in the details, both escaped for display) and the item (its label, service
// and account), and offers the three answers the keychain's access dialog has:
// - gcr: its continue button "Allow" (this once); the same with its "Always allow" box ticked
//   (the program joins the item's trusted applications); its cancel button "Deny", which a
//   closed window means too (the box is then of no account);
// - kdialog: a list of the three, "Allow" chosen at first, taken with OK; Cancel or a closed
//   window is Deny. Anything kdialog prints but the three answers is no answer (notAsked).
//
// The wait is bounded (kDesktopPromptSeconds, counted from the request, the time spent waiting
// for another program's prompt to close included): a dialog still open then is taken down and
// the answer is unanswered. Nothing runs on an event loop of the caller's meanwhile (gcr's calls
// complete on a main context of their own); the calling thread waits, as the keychain's
// synchronous calls do.
#pragma once
#include <string>
#include <string_view>

namespace keychain {

inline constexpr int kDesktopPromptSeconds = 120;
inline constexpr const char* kDesktopPromptTitle = "Keychain Access";

// What the dialog says; every text is shown as given (escape it first).
struct AccessQuestion {
    std::string application; // the program's short name
    std::string program;     // the whole program (its path, the Java program it runs)
    std::string operation;   // "read", "delete", "change the access of", "use"
    std::string item;        // the item's label
    std::string service;     // its service or server, when it has one
    std::string account;     // its account, when it has one
};

enum class AccessAnswer { allow, alwaysAllow, deny, unanswered, notAsked };

// Whether the process runs in a graphical session it can prompt in: a display (DISPLAY or
// WAYLAND_DISPLAY) and a session bus (DBUS_SESSION_BUS_ADDRESS, or the bus socket in
// XDG_RUNTIME_DIR), never one started for the purpose.
bool inGraphicalSession();

// Asks through the desktop's prompter (above): notAsked when none can be reached (no session
// bus, no prompter installed) or it failed; unanswered after timeoutSeconds.
AccessAnswer askOnDesktop(const AccessQuestion& question, int timeoutSeconds);

// The prompters themselves, as askOnDesktop chooses them.
AccessAnswer askThroughGcr(const AccessQuestion& question, int timeoutSeconds);
// notAsked too when kdialog is not installed.
AccessAnswer askThroughKdialog(const AccessQuestion& question, int timeoutSeconds);

// The dialog's texts: its first line ("NAME" wants to read the keychain item "LABEL".) and the
// details (the program, the item, its service and account, one a line).
std::string promptMessage(const AccessQuestion& question);
std::string promptDetails(const AccessQuestion& question);
// Text as kdialog shows it as written: Qt rich text with the markup characters escaped and each
// line break a <br>.
std::string kdialogText(std::string_view text);

} // namespace keychain
