// SPDX-License-Identifier: Apache-2.0
// keychain: the keychain tool, as another application would have one: adds, finds, searches and
// deletes generic and internet passwords, and shows and edits an item's access, all through
// Keychain Services. Its items are the Secret Service's, so secret-tool sees them and it sees
// secret-tool's. A password is never taken on the command line, where every local user can
// read it (/proc/PID/cmdline): add reads it from standard input, prompting with echo off on a
// terminal.
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Security/SecACL.h>
#include <Security/SecAccess.h>
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
#include <Security/SecKeychainSearch.h>
#include <Security/SecTrustedApplication.h>
#include <Linux/ProgramOptions.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The text shown on every usage error, and also handed to linuxsys::answerStandardOption in main.
const char usage[] =
    "usage: quintaver-keychain add    [-i] -s NAME [-a ACCOUNT] [INTERNET] [-w] [--trust PATH...]\n"
    "                                 [--trust-any]   (the password on standard input)\n"
    "       quintaver-keychain find   [-i] [-s NAME] [-a ACCOUNT] [INTERNET] [-g]\n"
    "       quintaver-keychain delete [-i] [-s NAME] [-a ACCOUNT] [INTERNET]\n"
    "       quintaver-keychain search [-i] [TAG=VALUE...]\n"
    "       quintaver-keychain access [-i] [-s NAME] [-a ACCOUNT] [INTERNET] [--trust PATH...] "
    "[--trust-any]\n"
    "       (each command also takes --no-interaction)\n"
    "       quintaver-keychain --version | --help\n"
    "  -i          an internet password (-s is the server); otherwise a generic one (-s the "
    "service)\n"
    "  INTERNET    -d DOMAIN -p PATH -P PORT -r PROTOCOL (4 characters: htps, 'ftp ') -t AUTHTYPE\n"
    "  -w          add: the password is read from standard input, as without it: its first\n"
    "              line (on a terminal, typed after a prompt, without echo); never from the\n"
    "              command line, where other users see it\n"
    "  -g          print the password too\n"
    "  --no-interaction\n"
    "              never ask the user: what would need a confirmation or an unlock fails\n"
    "              (status -25308) instead\n"
    "  access      shows the item's ACLs; --trust (repeatable) sets the applications trusted to\n"
    "              read the password, --trust-any trusts every application; an item added\n"
    "              without them trusts this tool alone\n";

// Packs four characters with the first in the top byte: "htps" gives 0x68747073. Any other length
// gives 0, which search reads as a bad tag; parse refuses such values before calling.
FourCharCode fourCC(const std::string& text) {
    if (text.size() != 4) return 0;
    FourCharCode code = 0;
    for (unsigned char c : text)
        code = (code << 8) | c;
    return code;
}

// The inverse of fourCC, top byte first, so 0x68747073 prints as "htps" and a trailing space, as
// in "ftp ", is kept.
std::string codeText(FourCharCode code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((code >> shift) & 0xff);
    return text;
}

// The parsed command line shared by every command; an absent string option has no value at all
// rather than empty text, and reaches the Keychain calls as a null pointer with length 0. pairs
// holds the TAG=VALUE arguments for search.
struct Options {
    bool internet = false, showPassword = false, trustAny = false, noInteraction = false;
    std::optional<std::string> name, account, domain, path;
    UInt16 port = 0;
    FourCharCode protocol = 0, authentication = 0;
    std::vector<std::string> trust, pairs;
};

const char* text(const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
}
UInt32 length(const std::optional<std::string>& value) {
    return value ? static_cast<UInt32>(value->size()) : 0;
}

const char passwordOnCommandLine[] =
    "quintaver-keychain: a password is not taken on the command line, where every local user "
    "can read it;\n"
    "give it on standard input: printf '%s\\n' \"$PASSWORD\" | quintaver-keychain add ...\n"
    "(or type it at the prompt on a terminal)\n";

// The options, or none after a word on standard error (the usage, or why -w took no value).
std::optional<Options> parse(int argc, char** argv, int first) {
    // next() advances i past the value it takes, so the loop resumes after it; with nothing left
    // it yields none.
    Options options;
    auto bad = [] {
        std::fputs(usage, stderr);
        return std::nullopt;
    };
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Options are matched before the '=' test, and an option's value is consumed by next(), so
        // in "-s a=b" the text "a=b" is a name, not a search pair.
        if (arg == "-i")
            options.internet = true;
        else if (arg == "-g")
            options.showPassword = true;
        else if (arg == "--trust-any")
            options.trustAny = true;
        else if (arg == "--no-interaction")
            options.noInteraction = true;
        else if (arg == "-s")
            options.name = next();
        else if (arg == "-a")
            options.account = next();
        else if (arg == "-d")
            options.domain = next();
        else if (arg == "-p")
            options.path = next();
        else if (arg == "-w") {
            // Accepted alone, for the habit of giving it; a value after it is refused (a
            // password never starts with '-' here, as an option would follow instead).
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                // Printed in place of the usage; parsing stops, so main exits with 2 before any
                // keychain call. "-w secret" is refused, "-w -s mail" accepted.
                std::fputs(passwordOnCommandLine, stderr);
                return std::nullopt;
            }
        } else if (arg == "--trust") {
            auto path = next();
            if (!path) return bad();
            options.trust.push_back(*path);
        } else if (arg == "-P") {
            auto port = next();
            if (!port) return bad();
            // A value that is not a number reads as port 0.
            options.port = static_cast<UInt16>(std::strtoul(port->c_str(), nullptr, 10));
        } else if (arg == "-r" || arg == "-t") {
            auto code = next();
            // Protocol and authentication types must be exactly four characters, so fourCC never
            // returns 0 for them here.
            if (!code || code->size() != 4) return bad();
            (arg == "-r" ? options.protocol : options.authentication) = fourCC(*code);
        } else if (arg.find('=') != std::string::npos)
            options.pairs.push_back(arg);
        else
            return bad();
    }
    return options;
}

// The terminal's settings while echo is off, put back on the way out, on SIGINT, SIGTERM,
// SIGHUP or SIGQUIT too.
struct termios savedTerminal;
// Volatile sig_atomic_t so restoreAndDie, run from a signal handler, sees the value set around
// tcsetattr; it is set only while the terminal is changed, so restoring never writes settings that
// were not saved.
volatile sig_atomic_t echoOff = 0;

// The flag is cleared after restoring, so a later run from a signal handler after the normal
// restore does nothing.
void restoreTerminal() {
    if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
}

// With the default disposition back, re-raising the signal ends the process by that same signal,
// as it would have without the handler, but with echo on again.
void restoreAndDie(int signal) {
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The password: the first line of standard input (without its newline; all of it when it has
// none), typed after a prompt without echo when standard input is a terminal. False when
// reading failed.
bool readPassword(std::string& password) {
    // Standard input counts as a terminal only if its settings could also be saved; otherwise the
    // line is read plainly, with no prompt.
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (terminal) {
        // The handlers are in place before echo goes off, so an interrupt at the prompt cannot
        // leave the terminal silent.
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(signal, restoreAndDie);
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so the cursor leaves the prompt line when Enter is
        // pressed.
        quiet.c_lflag |= ECHONL;
        echoOff = 1;
        // If the change fails the flag is cleared, so nothing is restored that was never changed.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) echoOff = 0;
        // The prompt goes to standard error and is flushed, keeping standard output for results
        // and showing the prompt before reading blocks.
        std::fputs("password: ", stderr);
        std::fflush(stderr);
    }
    // Room for the longest password taken, made once, so no growth leaves a copy behind to
    // wipe; a longer line is cut there.
    constexpr size_t kMaxPassword = 4096;
    password.clear();
    password.reserve(kMaxPassword);
    int c;
    // Characters past the limit are read and dropped, so the rest of a long line is consumed; a
    // 5000-character line keeps its first 4096.
    while ((c = std::getchar()) != EOF && c != '\n')
        if (password.size() < kMaxPassword) password += static_cast<char>(c);
    // Only a read error fails; empty input or an immediate EOF gives an empty password and true.
    // The terminal is restored on both paths.
    bool failed = std::ferror(stdin);
    if (terminal) restoreTerminal();
    return !failed;
}

// Operation failures exit 1, apart from the 2 that main uses for usage errors; the status printed
// is the Keychain Services code.
int fail(const char* what, OSStatus status) {
    std::fprintf(stderr, "quintaver-keychain: %s: status %d\n", what, static_cast<int>(status));
    return 1;
}

// The size and data pointers are passed only when the password is wanted, so a plain lookup does
// not fetch the secret.
OSStatus find(const Options& o, bool wantPassword, SecKeychainItemRef* item, UInt32* size,
              void** data) {
    if (o.internet)
        return SecKeychainFindInternetPassword(
            nullptr, length(o.name), text(o.name), length(o.domain), text(o.domain),
            length(o.account), text(o.account), length(o.path), text(o.path), o.port, o.protocol,
            o.authentication, wantPassword ? size : nullptr, wantPassword ? data : nullptr, item);
    return SecKeychainFindGenericPassword(nullptr, length(o.name), text(o.name), length(o.account),
                                          text(o.account), wantPassword ? size : nullptr,
                                          wantPassword ? data : nullptr, item);
}

void describe(SecKeychainItemRef item) {
    // The first call learns only the class, which decides the tags asked for; if it fails the
    // class stays 0 and the internet tags are used.
    SecItemClass itemClass = 0;
    SecKeychainItemCopyContent(item, &itemClass, nullptr, nullptr, nullptr);
    std::vector<SecItemAttr> tags = {kSecLabelItemAttr, kSecAccountItemAttr};
    if (itemClass == kSecGenericPasswordItemClass)
        tags.push_back(kSecServiceItemAttr);
    else
        for (SecItemAttr tag :
             {kSecServerItemAttr, kSecSecurityDomainItemAttr, kSecPathItemAttr, kSecPortItemAttr,
              kSecProtocolItemAttr, kSecAuthenticationTypeItemAttr})
            tags.push_back(tag);
    tags.push_back(kSecCreationDateItemAttr);
    std::vector<SecKeychainAttribute> attributes;
    for (SecItemAttr tag : tags)
        attributes.push_back({tag, 0, nullptr});
    // The list points into the vector, whose entries SecKeychainItemCopyContent fills with its own
    // copies; they are released by SecKeychainItemFreeContent at the end.
    SecKeychainAttributeList list{static_cast<UInt32>(attributes.size()), attributes.data()};
    // Any failure prints nothing for the item.
    if (SecKeychainItemCopyContent(item, nullptr, &list, nullptr, nullptr) != errSecSuccess) return;
    std::printf("class: \"%s\"\n", codeText(itemClass).c_str());
    for (const SecKeychainAttribute& attribute : attributes) {
        std::printf("    \"%s\"=", codeText(attribute.tag).c_str());
        UInt32 number = 0;
        bool isNumber = attribute.tag == kSecPortItemAttr ||
                        attribute.tag == kSecProtocolItemAttr ||
                        attribute.tag == kSecAuthenticationTypeItemAttr;
        // Numeric attributes are copied out with memcpy rather than read through the pointer; port
        // prints in decimal, protocol and authentication as their four characters, with 0 printed
        // as "".
        if (isNumber && attribute.length == 4) {
            std::memcpy(&number, attribute.data, 4);
            if (attribute.tag == kSecPortItemAttr)
                std::printf("%u\n", number);
            else
                std::printf("\"%s\"\n", number ? codeText(number).c_str() : "");
        } else {
            // Values are not NUL-terminated, so they print by their length; an empty value has
            // null data and prints "".
            std::printf("\"%.*s\"\n", static_cast<int>(attribute.length),
                        attribute.data ? static_cast<const char*>(attribute.data) : "");
        }
    }
    SecKeychainItemFreeContent(&list, nullptr);
}

// Declared ahead because add hands over to it when trust options were given.
int access(const Options& o);

int add(const Options& o) {
    if (!o.name) return fail("add needs -s", errSecParam);
    // Every application to trust is checked before anything is stored: an option that fails
    // leaves the keychain as it was.
    for (const std::string& path : o.trust) {
        SecTrustedApplicationRef app = nullptr;
        OSStatus status = SecTrustedApplicationCreateFromPath(path.c_str(), &app);
        if (status != errSecSuccess) return fail(("--trust " + path).c_str(), status);
        CFRelease(app);
    }
    std::string password;
    if (!readPassword(password)) {
        // A partial password read before the error is wiped too.
        std::fill(password.begin(), password.end(), '\0');
        return fail("reading the password from standard input", errSecParam);
    }
    OSStatus status =
        o.internet ? SecKeychainAddInternetPassword(
                         nullptr, length(o.name), text(o.name), length(o.domain), text(o.domain),
                         length(o.account), text(o.account), length(o.path), text(o.path), o.port,
                         o.protocol, o.authentication, password.size(), password.data(), nullptr)
                   : SecKeychainAddGenericPassword(nullptr, length(o.name), text(o.name),
                                                   length(o.account), text(o.account),
                                                   password.size(), password.data(), nullptr);
    // The copy is overwritten as soon as the add call returns, success or not.
    std::fill(password.begin(), password.end(), '\0');
    if (status != errSecSuccess) return fail("add", status);
    // The new item trusts this tool alone to read it, unless told otherwise.
    if (o.trustAny || !o.trust.empty()) return access(o);
    return 0;
}

int findCommand(const Options& o) {
    SecKeychainItemRef item = nullptr;
    UInt32 size = 0;
    void* data = nullptr;
    OSStatus status = find(o, o.showPassword, &item, &size, &data);
    if (status != errSecSuccess) return fail("find", status);
    describe(item);
    if (o.showPassword)
        std::printf("password: \"%.*s\"\n", static_cast<int>(size), static_cast<const char*>(data));
    // With no password wanted, data stays null; only the password buffer is released, as no
    // attribute list was filled.
    SecKeychainItemFreeContent(nullptr, data);
    CFRelease(item);
    return 0;
}

int deleteCommand(const Options& o) {
    SecKeychainItemRef item = nullptr;
    OSStatus status = find(o, false, &item, nullptr, nullptr);
    if (status != errSecSuccess) return fail("delete", status);
    status = SecKeychainItemDelete(item);
    // The found reference is released whether the delete succeeded or not, before the status is
    // reported.
    CFRelease(item);
    return status == errSecSuccess ? 0 : fail("delete", status);
}

int search(const Options& o) {
    std::vector<std::string> values;
    std::vector<SecKeychainAttribute> attributes;
    // numbers is sized and values reserved before any push, so the pointers stored in attributes
    // are never moved by a reallocation; without the reserve, a short string kept inside its
    // std::string would move with it.
    std::vector<UInt32> numbers(o.pairs.size());
    values.reserve(o.pairs.size());
    for (size_t i = 0; i < o.pairs.size(); ++i) {
        const std::string& pair = o.pairs[i];
        size_t equals = pair.find('=');
        // The tag is the text before '=': "acct=alice" gives tag "acct" and value "alice"; a tag
        // of other than four characters, or a pair starting with '=', gives 0 and errSecParam.
        FourCharCode tag = fourCC(pair.substr(0, equals));
        if (!tag) return fail(pair.c_str(), errSecParam);
        values.push_back(pair.substr(equals + 1));
        // Port, protocol and authentication go out as four-byte numbers, the form describe prints
        // back: "port=443" is sent as 443.
        if (tag == kSecPortItemAttr) {
            numbers[i] = static_cast<UInt32>(std::strtoul(values.back().c_str(), nullptr, 10));
            attributes.push_back({tag, 4, &numbers[i]});
        } else if (tag == kSecProtocolItemAttr || tag == kSecAuthenticationTypeItemAttr) {
            numbers[i] = fourCC(values.back());
            attributes.push_back({tag, 4, &numbers[i]});
        } else {
            attributes.push_back(
                {tag, static_cast<UInt32>(values.back().size()), values.back().data()});
        }
    }
    SecKeychainAttributeList list{static_cast<UInt32>(attributes.size()), attributes.data()};
    SecKeychainSearchRef search = nullptr;
    OSStatus status = SecKeychainSearchCreateFromAttributes(
        nullptr, o.internet ? kSecInternetPasswordItemClass : kSecGenericPasswordItemClass, &list,
        &search);
    if (status != errSecSuccess) return fail("search", status);
    SecKeychainItemRef item = nullptr;
    // Items are printed until the search stops; errSecItemNotFound ends it normally with exit 0,
    // and anything else is reported.
    while ((status = SecKeychainSearchCopyNext(search, &item)) == errSecSuccess) {
        describe(item);
        CFRelease(item);
    }
    CFRelease(search);
    return status == errSecItemNotFound ? 0 : fail("search", status);
}

int access(const Options& o) {
    SecKeychainItemRef rawItem = nullptr;
    OSStatus status = find(o, false, &rawItem, nullptr, nullptr);
    if (status != errSecSuccess) return fail("access", status);
    // The held references release themselves on every return below, failures included.
    auto item = cf::CFRef<SecKeychainItemRef>::adopt(rawItem);
    SecAccessRef rawAccess = nullptr;
    status = SecKeychainItemCopyAccess(item.get(), &rawAccess);
    if (status != errSecSuccess) return fail("access", status);
    auto access = cf::CFRef<SecAccessRef>::adopt(rawAccess);
    CFArrayRef rawList = nullptr;
    SecAccessCopyACLList(access.get(), &rawList);
    auto list = cf::CFRef<CFArrayRef>::adopt(rawList);
    bool edit = o.trustAny || !o.trust.empty();
    for (CFIndex i = 0, n = CFArrayGetCount(list.get()); i < n; ++i) {
        auto acl = static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(list.get(), i)));
        // count goes in as the room in tags and comes back as the number filled.
        CSSM_ACL_AUTHORIZATION_TAG tags[256];
        uint32_t count = 256;
        SecACLGetAuthorizations(acl, tags, &count);
        CFArrayRef apps = nullptr;
        CFStringRef description = nullptr;
        CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{};
        // Null apps means the ACL lets every application in, printed as such below; an empty array
        // means none.
        SecACLCopySimpleContents(acl, &apps, &description, &selector);
        bool decrypts = false;
        std::printf("acl %ld: authorizations", static_cast<long>(i));
        for (uint32_t t = 0; t < count; ++t) {
            std::printf(" %d", tags[t]);
            // Only an ACL that covers decrypting, itself or through ANY, is edited, since the
            // trust options decide who may read the password.
            decrypts |=
                tags[t] == CSSM_ACL_AUTHORIZATION_DECRYPT || tags[t] == CSSM_ACL_AUTHORIZATION_ANY;
        }
        std::printf("\n    prompt selector: version %u flags %u\n", selector.version,
                    selector.flags);
        if (description) {
            auto utf8 = _CFStringCopyUTF8String(description);
            std::printf("    description: %s\n", utf8 ? utf8->c_str() : "?");
        }
        if (!apps) {
            std::printf("    applications: every application\n");
        } else {
            std::printf("    applications:%s\n", CFArrayGetCount(apps) ? "" : " none");
            for (CFIndex a = 0; a < CFArrayGetCount(apps); ++a) {
                CFDataRef data = nullptr;
                SecTrustedApplicationCopyData(
                    static_cast<SecTrustedApplicationRef>(
                        const_cast<void*>(CFArrayGetValueAtIndex(apps, a))),
                    &data);
                std::printf("        %.*s\n", static_cast<int>(CFDataGetLength(data)),
                            reinterpret_cast<const char*>(CFDataGetBytePtr(data)));
                CFRelease(data);
            }
        }
        if (edit && decrypts) {
            cf::CFRef<CFArrayRef> trusted;
            // With --trust-any the array stays null, which sets the ACL to every application.
            if (!o.trustAny) {
                // held keeps each application alive until CFArrayCreate has retained it through
                // kCFTypeArrayCallBacks.
                std::vector<cf::CFRef<SecTrustedApplicationRef>> held;
                std::vector<const void*> values;
                for (const std::string& path : o.trust) {
                    SecTrustedApplicationRef app = nullptr;
                    status = SecTrustedApplicationCreateFromPath(path.c_str(), &app);
                    if (status != errSecSuccess) return fail(path.c_str(), status);
                    held.push_back(cf::CFRef<SecTrustedApplicationRef>::adopt(app));
                    values.push_back(app);
                }
                trusted = cf::CFRef<CFArrayRef>::adopt(
                    CFArrayCreate(kCFAllocatorDefault, values.data(),
                                  static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks));
            }
            auto empty = cf::CFRef<CFStringRef>::adopt(
                CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8));
            // An ACL without a description is given an empty one; the change lands in the access
            // object only, until SecKeychainItemSetAccess writes it below.
            status = SecACLSetSimpleContents(acl, trusted.get(),
                                             description ? description : empty.get(), &selector);
            if (status != errSecSuccess) return fail("set contents", status);
        }
        if (apps) CFRelease(apps);
        if (description) CFRelease(description);
    }
    // The access is written once, after every ACL is edited; SecKeychainItemSetAccess asks the
    // item's current access for the change.
    if (edit) {
        status = SecKeychainItemSetAccess(item.get(), access.get());
        if (status != errSecSuccess) return fail("set access", status);
        std::printf("access changed\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A standard option such as --version or --help is answered here, and its exit status
    // returned.
    if (auto status = linuxsys::answerStandardOption(argc, argv, "quintaver-keychain", usage)) {
        return *status;
    }
    // With no command the usage is printed and the exit is 2.
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string command = argv[1];
    auto options = parse(argc, argv, 2);
    if (!options) return 2;
    // Set before the command runs, so every Keychain call after it fails instead of asking the
    // user.
    if (options->noInteraction) SecKeychainSetUserInteractionAllowed(false);
    if (command == "add") return add(*options);
    if (command == "find") return findCommand(*options);
    if (command == "delete") return deleteCommand(*options);
    if (command == "search") return search(*options);
    if (command == "access") return access(*options);
    std::fputs(usage, stderr);
    return 2;
}
