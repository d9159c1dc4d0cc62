// DesktopPrompt: a keychain item's access confirmed through the desktop's own prompter, GNOME's
// system prompter (gcr-prompter, reached through gcr's GcrSystemPrompt on the session bus),
// where no askpass program is to be used (Askpass.h) and a graphical session runs.
//
// The dialog names the program (a short name on its first line, the whole program in the
// details, both escaped for display) and the item (its label, service and account), and offers
// the three answers the keychain's access dialog has: its continue button "Allow" (this once),
// the same with its "Always allow" box ticked (the program joins the item's trusted
// applications), and its cancel button "Deny" (which a closed window means too; the box is then
// of no account).
//
// The wait is bounded (kDesktopPromptSeconds, counted from the request, the time spent waiting
// for another program's prompt to close included): a dialog still open then is closed and the
// answer is unanswered. The wait runs on a main context of its own, so no event loop of the
// caller's is run or blocked on meanwhile; the calling thread waits, as the keychain's
// synchronous calls do.
#pragma once
#include <string>

namespace keychain {

inline constexpr int kDesktopPromptSeconds = 120;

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

// Asks through the system prompter: notAsked when it cannot be reached (no session bus, no
// prompter installed) or failed; unanswered after timeoutSeconds.
AccessAnswer askOnDesktop(const AccessQuestion& question, int timeoutSeconds);

} // namespace keychain
