// SPDX-License-Identifier: Apache-2.0
// KdePrompt: the keychain's access dialog through KDE's dialog program, kdialog, run as a
// child of ours for at most the prompt's bound (see DesktopPrompt.h).
//
// kdialog --menu shows the question over a list of the three answers and prints the tag of the
// one taken (exit status 0), or prints nothing when cancelled or closed (exit status 1). Its
// text is Qt rich text, so ours is given escaped as such: what a label says is shown, never
// taken for markup.
#include "DesktopPrompt.h"

#include <Linux/ChildProcess.h>

#include <cerrno>
#include <string_view>
#include <sys/wait.h>

namespace keychain {
namespace {

constexpr std::string_view kAllow = "allow", kAlways = "always", kDeny = "deny";

} // namespace

std::string kdialogText(std::string_view text) {
    std::string html = "<qt>";
    for (char c : text) {
        switch (c) {
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '&':
            html += "&amp;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\n':
            html += "<br>";
            break;
        default:
            html += c;
        }
    }
    return html + "</qt>";
}

AccessAnswer askThroughKdialog(const AccessQuestion& question, int timeoutSeconds) {
    if (timeoutSeconds <= 0) return AccessAnswer::unanswered;
    linuxsys::ChildCommand command;
    command.arguments = {"kdialog",
                         "--title",
                         kDesktopPromptTitle,
                         "--default",
                         "allow",
                         "--menu",
                         kdialogText(promptMessage(question) + "\n\n" + promptDetails(question)),
                         std::string(kAllow),
                         "Allow",
                         std::string(kAlways),
                         "Always Allow",
                         std::string(kDeny),
                         "Deny"};
    command.searchPath = true;
    char said[16];
    auto run = linuxsys::runForOutput(command, said, sizeof said, timeoutSeconds * 1000);
    if (!run) return errno == ETIMEDOUT ? AccessAnswer::unanswered : AccessAnswer::notAsked;
    if (!WIFEXITED(run->status)) return AccessAnswer::notAsked;
    if (WEXITSTATUS(run->status) == 1) return AccessAnswer::deny;
    if (WEXITSTATUS(run->status) != 0 || run->overflowed) return AccessAnswer::notAsked;
    std::string_view answer(said, run->length);
    if (answer.ends_with('\n')) answer.remove_suffix(1);
    if (answer == kAllow) return AccessAnswer::allow;
    if (answer == kAlways) return AccessAnswer::alwaysAllow;
    if (answer == kDeny) return AccessAnswer::deny;
    return AccessAnswer::notAsked;
}

} // namespace keychain
