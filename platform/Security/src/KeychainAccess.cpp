// SPDX-License-Identifier: Apache-2.0
// KeychainAccess: the access attribute's text form and the checks of the item's ACLs with their
// confirmation by the user, through askpass or the desktop's prompter (see the header and
// SecAccess.h).
#include "KeychainAccess.h"
#include "AskingApplication.h"
#include "Askpass.h"
#include "DesktopPrompt.h"
#include "KeychainApplication.h"

#include <Linux/UnixSocket.h>
#include <Linux/Utf8.h>

#include <Security/SecAccess.h>
#include <Security/SecTrustedApplication.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace keychain {
namespace {

const char digits[] = "0123456789abcdef";

// Two lowercase hex digits per byte, high nibble first. For example, {0x0a, 0xff} gives "0aff".
std::string hex(const uint8_t* bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Accepts either case. An odd length or any non-hex digit fails. For example, "0AfF" gives the
// bytes 0x0a and 0xff.
std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = g_ascii_xdigit_value(text[i]), low = g_ascii_xdigit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

// Keeps empty pieces: "a,,b" gives "a", "", "b", and "" gives one empty piece. This is why callers
// test for empty text before splitting.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool number(std::string_view text, int64_t low, int64_t high, int64_t& out) {
    // The copy provides the terminator g_ascii_string_to_signed needs. That function rejects empty
    // text, trailing characters and values outside [low, high].
    std::string copy(text);
    gint64 value;
    if (!g_ascii_string_to_signed(copy.c_str(), 10, low, high, &value, nullptr)) return false;
    out = value;
    return true;
}

void appendACL(SecAccessRef access, std::vector<CSSM_ACL_AUTHORIZATION_TAG> tags, CFArrayRef apps,
               CFStringRef description, CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector) {
    // Builds one ACL from the parts. Null apps means the ACL names no application list, which
    // checkOperation treats as any application being allowed.
    auto acl = cf::CFRef<SecACLRef>::adopt(newACL());
    if (!acl) return;
    acl.get()->tags = std::move(tags);
    acl.get()->applications = cf::CFRef<CFArrayRef>::retain(apps);
    acl.get()->description = cf::CFRef<CFStringRef>::retain(description);
    acl.get()->selector = selector;
    CFArrayAppendValue(access->acls.get(), acl.get());
}

// One ACL line into the access; false when it cannot be read.
bool decodeLine(std::string_view line, SecAccessRef access) {
    // Line form: "acl;tags=1,2;prompt=V,F;desc=<hex UTF-16 or ->;apps=<* or entries>". The fields
    // must come in exactly this order.
    auto fields = split(line, ';');
    if (fields.size() != 5 || fields[0] != "acl") return false;
    if (!fields[1].starts_with("tags=") || !fields[2].starts_with("prompt=") ||
        !fields[3].starts_with("desc=") || !fields[4].starts_with("apps="))
        return false;
    std::vector<CSSM_ACL_AUTHORIZATION_TAG> tags;
    std::string_view tagText = fields[1].substr(5);
    // An empty tag list is allowed and yields an ACL that covers no operation.
    if (!tagText.empty())
        for (std::string_view tag : split(tagText, ',')) {
            int64_t value;
            if (!number(tag, INT32_MIN, INT32_MAX, value)) return false;
            tags.push_back(static_cast<CSSM_ACL_AUTHORIZATION_TAG>(value));
        }
    auto prompt = split(fields[2].substr(7), ',');
    int64_t version, flags;
    if (prompt.size() != 2 || !number(prompt[0], 0, 65535, version) ||
        !number(prompt[1], 0, 65535, flags))
        return false;
    cf::CFRef<CFStringRef> description;
    std::string_view descText = fields[3].substr(5);
    // Each group of 4 hex digits is one UTF-16 unit, high byte first. For example, "0041" gives
    // 'A'. "-" means no description.
    if (descText != "-") {
        if (descText.size() % 4) return false;
        std::vector<UniChar> units;
        for (size_t i = 0; i < descText.size(); i += 4) {
            auto pair = unhex(descText.substr(i, 4));
            if (!pair) return false;
            units.push_back(static_cast<UniChar>(static_cast<uint8_t>((*pair)[0]) << 8 |
                                                 static_cast<uint8_t>((*pair)[1])));
        }
        description = cf::CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(
            kCFAllocatorDefault, units.data(), static_cast<CFIndex>(units.size())));
    }
    cf::CFRef<CFArrayRef> apps;
    std::string_view appText = fields[4].substr(5);
    // "*" leaves apps null (any application). An empty list gives an empty array, which names no
    // application.
    if (appText != "*") {
        std::vector<cf::CFRef<SecTrustedApplicationRef>> held;
        if (!appText.empty())
            for (std::string_view entry : split(appText, ',')) {
                auto parts = split(entry, ':');
                // An entry is either "path:sha256" or "path:sha256:certificate:name", every field
                // hex. The two digests must each decode to 32 bytes.
                if (parts.size() != 2 && parts.size() != 4) return false;
                auto path = unhex(parts[0]);
                auto digest = unhex(parts[1]);
                if (!path || !digest || digest->size() != 32) return false;
                std::array<uint8_t, 32> sha{};
                std::memcpy(sha.data(), digest->data(), 32);
                std::optional<JarSigner> signer;
                if (parts.size() == 4) {
                    auto certificate = unhex(parts[2]);
                    auto name = unhex(parts[3]);
                    if (!certificate || certificate->size() != 32 || !name) return false;
                    signer.emplace();
                    std::memcpy(signer->certificate.data(), certificate->data(), 32);
                    signer->name = std::move(*name);
                }
                held.push_back(cf::CFRef<SecTrustedApplicationRef>::adopt(
                    newTrustedApplication(*path, sha, std::move(signer))));
                if (!held.back()) return false;
            }
        std::vector<const void*> values;
        for (auto& app : held)
            values.push_back(app.get());
        // The array takes its own references through kCFTypeArrayCallBacks, so held can release
        // its references when it goes out of scope.
        apps = cf::CFRef<CFArrayRef>::adopt(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                                          static_cast<CFIndex>(values.size()),
                                                          &kCFTypeArrayCallBacks));
    }
    // Version and flags were bounded to 0..65535 above, so the casts to uint16_t keep their
    // values.
    appendACL(access, std::move(tags), apps.get(), description.get(),
              {static_cast<uint16_t>(version), static_cast<uint16_t>(flags)});
    return true;
}

// An ACL tagged ANY covers every operation.
bool covers(const __SecACL& acl, CSSM_ACL_AUTHORIZATION_TAG operation) {
    for (CSSM_ACL_AUTHORIZATION_TAG tag : acl.tags)
        if (tag == operation || tag == CSSM_ACL_AUTHORIZATION_ANY) return true;
    return false;
}

// once and always come from Allow and Always Allow, refused from Deny, unanswered from a prompt
// that timed out, and cannotAsk from prompting that could not happen.
enum class Consent { once, always, refused, unanswered, cannotAsk };

// This process as the authorization dialog names it (AskingApplication.h).
authorization::AskingApplication thisProgram() {
    pid_t self = ::getpid();
    // If the start time cannot be read, 0 is passed.
    return authorization::askingApplication(self, linuxsys::processStartTime(self).value_or(0));
}

// Asks the user: through the askpass program when the askpass rule chooses one (Askpass.h),
// else through the desktop's prompter in a graphical session (DesktopPrompt.h); cannotAsk when
// prompting is off, neither can be used, or the one chosen cannot be run.
Consent confirm(const char* operation, const std::optional<Application>& self,
                const ItemNames& item) {
    // The order is: prompting must be enabled; then askpass if its rule picks a program; then the
    // desktop prompter, only in a graphical session.
    if (!interactionEnabled()) return Consent::cannotAsk;
    std::string program =
        askpass::chosenProgram(askpass::Environment::current(), askpass::hasControllingTerminal());
    if (!program.empty()) {
        std::string question = "Allow " + (self ? self->path : std::string("this application")) +
                               " to " + operation + " the keychain item \"" + item.label + "\"?";
        // Askpass answers only yes or no, so its yes never grants Always Allow.
        switch (askpass::confirm(program, question.c_str())) {
        case askpass::Answer::yes:
            return Consent::once;
        case askpass::Answer::no:
            return Consent::refused;
        case askpass::Answer::notAsked:
            break;
        }
        // When the chosen askpass program cannot ask, the desktop prompter is not tried.
        return Consent::cannotAsk;
    }
    if (!inGraphicalSession()) return Consent::cannotAsk;
    authorization::AskingApplication asking = thisProgram();
    // Label, service and account are escaped for display before they reach the dialog.
    AccessQuestion question{asking.name,
                            asking.program,
                            operation,
                            linuxsys::escapedForDisplay(item.label),
                            linuxsys::escapedForDisplay(item.service),
                            linuxsys::escapedForDisplay(item.account)};
    switch (askOnDesktop(question, kDesktopPromptSeconds)) {
    case AccessAnswer::allow:
        return Consent::once;
    case AccessAnswer::alwaysAllow:
        return Consent::always;
    case AccessAnswer::deny:
        return Consent::refused;
    case AccessAnswer::unanswered:
        return Consent::unanswered;
    case AccessAnswer::notAsked:
        break;
    }
    return Consent::cannotAsk;
}

// Adds the application to the trusted applications of every ACL covering the operation that
// names its applications; false when there was none to add it to.
bool trust(SecAccessRef access, CSSM_ACL_AUTHORIZATION_TAG operation, const Application& app) {
    bool added = false;
    CFArrayRef acls = access->acls.get();
    for (CFIndex i = 0, n = CFArrayGetCount(acls); i < n; ++i) {
        auto acl = static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(acls, i)));
        std::lock_guard lock(acl->lock);
        // An ACL with null applications already allows any application, so nothing is added to it.
        if (!covers(*acl, operation) || !acl->applications) continue;
        // A signed jar by its signer, so that Always Allow holds for its rebuilds too.
        auto entry = cf::CFRef<SecTrustedApplicationRef>::adopt(
            newTrustedApplication(app.path, app.sha256, app.signer));
        // Copies the array, appends to the copy and swaps it in, so the old array is never
        // mutated. If an allocation fails, that ACL is skipped.
        auto apps = cf::CFRef<CFMutableArrayRef>::adopt(
            CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, acl->applications.get()));
        if (!entry || !apps) continue;
        CFArrayAppendValue(apps.get(), entry.get());
        acl->applications = cf::CFRef<CFArrayRef>::retain(apps.get());
        added = true;
    }
    return added;
}

} // namespace

// Produces the form decodeLine reads, one line per ACL joined by '|'. For example,
// "acl;tags=1;prompt=0,0;desc=-;apps=*".
std::string encodeAccess(SecAccessRef access) {
    std::string text;
    CFArrayRef acls = access->acls.get();
    for (CFIndex i = 0, n = CFArrayGetCount(acls); i < n; ++i) {
        auto acl = static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(acls, i)));
        std::lock_guard lock(acl->lock);
        if (!text.empty()) text += '|';
        text += "acl;tags=";
        for (size_t t = 0; t < acl->tags.size(); ++t)
            text += (t ? "," : "") + std::to_string(acl->tags[t]);
        text += ";prompt=" + std::to_string(acl->selector.version) + "," +
                std::to_string(acl->selector.flags) + ";desc=";
        if (!acl->description) {
            text += "-";
        } else {
            CFIndex length = CFStringGetLength(acl->description.get());
            std::vector<UniChar> units(static_cast<size_t>(length));
            CFStringGetCharacters(acl->description.get(), CFRangeMake(0, length), units.data());
            for (UniChar unit : units) {
                // Each UTF-16 unit becomes 4 hex digits, high byte first, as decodeLine expects.
                uint8_t pair[2] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)};
                text += hex(pair, 2);
            }
        }
        text += ";apps=";
        if (!acl->applications) {
            text += "*";
            // Skips the application list; "*" is the whole apps field.
            continue;
        }
        CFArrayRef apps = acl->applications.get();
        for (CFIndex a = 0, count = CFArrayGetCount(apps); a < count; ++a) {
            auto app = static_cast<SecTrustedApplicationRef>(
                const_cast<void*>(CFArrayGetValueAtIndex(apps, a)));
            if (a) text += ",";
            text += hex(reinterpret_cast<const uint8_t*>(app->path.data()), app->path.size()) +
                    ":" + hex(app->sha256.data(), app->sha256.size());
            // A signer adds the third and fourth fields, the certificate hash and the name.
            // decodeLine tells the two entry forms apart by field count.
            if (app->signer)
                text += ":" +
                        hex(app->signer->certificate.data(), app->signer->certificate.size()) +
                        ":" +
                        hex(reinterpret_cast<const uint8_t*>(app->signer->name.data()),
                            app->signer->name.size());
        }
    }
    return text;
}

SecAccessRef decodeAccess(const char* value) {
    SecAccessRef access = newAccess();
    if (!access) return nullptr;
    // With no stored attribute, the result is one ACL covering every operation for any
    // application.
    if (!value) {
        appendACL(access, {CSSM_ACL_AUTHORIZATION_ANY}, nullptr, nullptr,
                  {CSSM_ACL_KEYCHAIN_PROMPT_CURRENT_VERSION, 0});
        return access;
    }
    // Empty text counts as unreadable. After the first failing line, no later line is decoded.
    bool readable = *value != '\0';
    for (std::string_view line : split(value, '|'))
        if (readable && !decodeLine(line, access)) readable = false;
    // Unreadable text discards every ACL already decoded and leaves one covering every operation
    // with an empty application list. No application then matches, so each use needs the user's
    // consent.
    if (!readable) {
        CFArrayRemoveAllValues(access->acls.get());
        auto none = cf::CFRef<CFArrayRef>::adopt(
            CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks));
        appendACL(access, {CSSM_ACL_AUTHORIZATION_ANY}, none.get(), nullptr,
                  {CSSM_ACL_KEYCHAIN_PROMPT_CURRENT_VERSION, 0});
    }
    return access;
}

SecAccessRef defaultAccess(CFStringRef description, CFArrayRef trusted) {
    cf::CFRef<CFArrayRef> apps;
    // A given list is used as it is. Otherwise the list holds the application made by
    // SecTrustedApplicationCreateFromPath with a null path, or is empty if that fails.
    if (trusted) {
        apps = cf::CFRef<CFArrayRef>::retain(trusted);
    } else {
        std::vector<const void*> values;
        SecTrustedApplicationRef self = nullptr;
        if (SecTrustedApplicationCreateFromPath(nullptr, &self) == errSecSuccess)
            values.push_back(self);
        apps = cf::CFRef<CFArrayRef>::adopt(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                                          static_cast<CFIndex>(values.size()),
                                                          &kCFTypeArrayCallBacks));
        // Released after CFArrayCreate has taken its own reference through the type callbacks.
        if (self) CFRelease(self);
    }
    if (!apps) return nullptr;
    SecAccessRef access = newAccess();
    if (!access) return nullptr;
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{CSSM_ACL_KEYCHAIN_PROMPT_CURRENT_VERSION, 0};
    // Two ACLs sharing the same applications and description: one for decryption (reading), the
    // other for encrypt, delete, export, and changing the ACL or owner.
    appendACL(access, {CSSM_ACL_AUTHORIZATION_DECRYPT}, apps.get(), description, selector);
    appendACL(access,
              {CSSM_ACL_AUTHORIZATION_ENCRYPT, CSSM_ACL_AUTHORIZATION_DELETE,
               CSSM_ACL_AUTHORIZATION_EXPORT_CLEAR, CSSM_ACL_AUTHORIZATION_CHANGE_ACL,
               CSSM_ACL_AUTHORIZATION_CHANGE_OWNER},
              apps.get(), description, selector);
    return access;
}

namespace {

// Whether a trusted application's path names the calling application's file: the same path,
// or one whose links lead to it (the calling application is named by its real path; an entry
// keeps the path it was made from, which SecTrustedApplicationCopyData gives back).
bool namesFile(const std::string& trusted, const std::string& real) {
    // Tries an exact match first, then resolves the trusted path's links with realpath. A path
    // that cannot be resolved does not match.
    if (trusted == real) return true;
    char* resolved = ::realpath(trusted.c_str(), nullptr);
    bool same = resolved && real == resolved;
    std::free(resolved);
    return same;
}

} // namespace

OSStatus checkOperation(SecAccessRef access, CSSM_ACL_AUTHORIZATION_TAG operation,
                        const std::function<ItemNames()>& itemNames, bool* trusted) {
    // The flag is cleared first, so it is true only when Always Allow was stored during this call.
    if (trusted) *trusted = false;
    auto self = callingApplication();
    bool covered = false;
    CFArrayRef acls = access->acls.get();
    for (CFIndex i = 0, n = CFArrayGetCount(acls); i < n; ++i) {
        auto acl = static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(acls, i)));
        std::lock_guard lock(acl->lock);
        if (!covers(*acl, operation)) continue;
        covered = true;
        // A covering ACL with no application list allows at once. If the caller cannot be
        // identified, application lists are skipped and the user is asked.
        if (!acl->applications) return errSecSuccess;
        if (!self) continue;
        CFArrayRef apps = acl->applications.get();
        for (CFIndex a = 0, count = CFArrayGetCount(apps); a < count; ++a) {
            auto app = static_cast<SecTrustedApplicationRef>(
                const_cast<void*>(CFArrayGetValueAtIndex(apps, a)));
            if (sameApplication({app->path, app->sha256, app->signer}, *self, namesFile))
                return errSecSuccess;
        }
    }
    // When no ACL covers the operation, the answer is refusal without asking anyone.
    if (!covered) return errSecAuthFailed;
    const char* what = operation == CSSM_ACL_AUTHORIZATION_DECRYPT      ? "read"
                       : operation == CSSM_ACL_AUTHORIZATION_CHANGE_ACL ? "change the access of"
                       : operation == CSSM_ACL_AUTHORIZATION_DELETE     ? "delete"
                                                                        : "use";
    // itemNames is called only here, when a prompt is actually needed.
    switch (confirm(what, self, itemNames())) {
    case Consent::always:
        // Only the in-memory access changes here. *trusted reports whether at least one ACL took
        // the application.
        if (self && trusted) *trusted = trust(access, operation, *self);
        return errSecSuccess;
    case Consent::once:
        return errSecSuccess;
    case Consent::refused:
        return errSecAuthFailed;
    case Consent::unanswered:
        return errSecUserCanceled;
    case Consent::cannotAsk:
        break;
    }
    // Reached only when no one could be asked, which is distinct from the user refusing or not
    // answering.
    return errSecInteractionNotAllowed;
}

} // namespace keychain
