// SPDX-License-Identifier: Apache-2.0
// KeychainAttributes: the tag-to-attribute mapping and the protocol and authentication tables.
#include "KeychainAttributes.h"

#include <glib.h>

#include <array>
#include <cctype>
#include <cstring>
#include <ctime>

namespace keychain {
namespace {

// Translates between an item's attribute tags and the named string attributes kept for each item,
// in both directions. readTag builds the bytes a caller sees for a tag: the label and dates come
// from ItemFacts, number tags come as four native-order bytes, and the rest come as text. writeTag
// stores those bytes back, after rejecting tags the class lacks and the read-only dates. Standard
// attributes (service, username, server and so on) hold plain UTF-8, while any other tag lives
// under its own "keychain:" attribute, hex-encoded when it is not plain text. Protocol and
// authentication codes pass through the two name tables, and itemLabel and classOf derive a
// display name and the item class from the stored attributes.
struct Name {
    FourCharCode code;
    const char* name;
};

// Packs the first four characters big-endian, so fourCC("http") is 0x68747470 and codeText,
// shifting down from 24, reads them back in the same order.
constexpr FourCharCode fourCC(const char (&text)[5]) {
    return (FourCharCode(uint8_t(text[0])) << 24) | (FourCharCode(uint8_t(text[1])) << 16) |
           (FourCharCode(uint8_t(text[2])) << 8) | FourCharCode(uint8_t(text[3]));
}

// The same code may appear in both tables with different names ("http" is the http protocol here
// and basic authentication below); each table is only searched by its own pair of functions.
constexpr std::array protocols = {
    Name{fourCC("ftp "), "ftp"},        Name{fourCC("ftpa"), "ftpaccount"},
    Name{fourCC("http"), "http"},       Name{fourCC("irc "), "irc"},
    Name{fourCC("nntp"), "nntp"},       Name{fourCC("pop3"), "pop3"},
    Name{fourCC("smtp"), "smtp"},       Name{fourCC("sox "), "socks"},
    Name{fourCC("imap"), "imap"},       Name{fourCC("ldap"), "ldap"},
    Name{fourCC("atlk"), "appletalk"},  Name{fourCC("afp "), "afp"},
    Name{fourCC("teln"), "telnet"},     Name{fourCC("ssh "), "ssh"},
    Name{fourCC("ftps"), "ftps"},       Name{fourCC("htps"), "https"},
    Name{fourCC("htpx"), "httpproxy"},  Name{fourCC("htsx"), "httpsproxy"},
    Name{fourCC("ftpx"), "ftpproxy"},   Name{fourCC("cifs"), "cifs"},
    Name{fourCC("smb "), "smb"},        Name{fourCC("rtsp"), "rtsp"},
    Name{fourCC("rtsx"), "rtspproxy"},  Name{fourCC("daap"), "daap"},
    Name{fourCC("eppc"), "eppc"},       Name{fourCC("ipp "), "ipp"},
    Name{fourCC("ntps"), "nntps"},      Name{fourCC("ldps"), "ldaps"},
    Name{fourCC("tels"), "telnets"},    Name{fourCC("imps"), "imaps"},
    Name{fourCC("ircs"), "ircs"},       Name{fourCC("pops"), "pop3s"},
    Name{fourCC("cvsp"), "cvspserver"}, Name{fourCC("svn "), "svn"},
};

constexpr std::array authentications = {
    Name{fourCC("ntlm"), "ntlm"}, Name{fourCC("msna"), "msn"},   Name{fourCC("dpaa"), "dpa"},
    Name{fourCC("rpaa"), "rpa"},  Name{fourCC("http"), "basic"}, Name{fourCC("httd"), "digest"},
    Name{fourCC("form"), "form"},
};

// A code outside a table: its characters, trailing spaces dropped.
std::string codeText(FourCharCode code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((code >> shift) & 0xff);
    // Dropping trailing spaces makes codeText(fourCC("ftp ")) give "ftp", the inverse of
    // textCode's padding.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The code of a name of one to four printable characters, padded with spaces; 0 otherwise.
FourCharCode textCode(std::string_view name) {
    // An empty name or one longer than four gives 0, which nameOf maps back to the empty string.
    if (name.empty() || name.size() > 4) return 0;
    FourCharCode code = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Short names are padded on the right: "ab" becomes 'a','b',' ',' ', which is 0x61622020.
        unsigned char c = i < name.size() ? name[i] : ' ';
        if (c < 0x20 || c > 0x7e) return 0;
        code = (code << 8) | c;
    }
    return code;
}

template <size_t N> std::string nameOf(const std::array<Name, N>& table, FourCharCode code) {
    // A code of 0 means unset, and its empty name makes writeTag erase the attribute rather than
    // store it.
    if (code == 0) return {};
    for (const Name& entry : table)
        if (entry.code == code) return entry.name;
    return codeText(code);
}

template <size_t N> FourCharCode codeOf(const std::array<Name, N>& table, std::string_view name) {
    // strncasecmp compares only name.size() characters, so the length check keeps "ftp" from
    // matching the "ftpaccount" entry.
    for (const Name& entry : table)
        if (g_ascii_strncasecmp(entry.name, name.data(), name.size()) == 0 &&
            std::strlen(entry.name) == name.size())
            return entry.code;
    // A name outside the table is taken as its own code, so an unknown code "abcd" survives a
    // write and a later read unchanged.
    return textCode(name);
}

// The attribute that holds a text tag of the class, or null for one kept elsewhere.
const char* standardAttribute(SecItemClass itemClass, SecItemAttr tag) {
    // A generic password keeps only its service and account under standard names; every other tag
    // goes to its own attribute.
    if (itemClass == kSecGenericPasswordItemClass) {
        if (tag == kSecServiceItemAttr) return "service";
        if (tag == kSecAccountItemAttr) return "username";
        return nullptr;
    }
    switch (tag) {
    case kSecServerItemAttr:
        return "server";
    case kSecSecurityDomainItemAttr:
        return "domain";
    case kSecAccountItemAttr:
        return "user";
    case kSecPathItemAttr:
        return "object";
    case kSecPortItemAttr:
        return "port";
    case kSecProtocolItemAttr:
        return "protocol";
    case kSecAuthenticationTypeItemAttr:
        return "authtype";
    default:
        return nullptr;
    }
}

// These tags are stored as decimal text (or as a table name for protocol and authentication) and
// read back as four bytes.
bool isNumberTag(SecItemAttr tag) {
    switch (tag) {
    case kSecCreatorItemAttr:
    case kSecTypeItemAttr:
    case kSecInvisibleItemAttr:
    case kSecNegativeItemAttr:
    case kSecCustomIconItemAttr:
    case kSecScriptCodeItemAttr:
    case kSecPortItemAttr:
    case kSecProtocolItemAttr:
    case kSecAuthenticationTypeItemAttr:
        return true;
    default:
        return false;
    }
}

std::string ownAttribute(SecItemAttr tag) {
    return "keychain:" + codeText(tag);
}

std::string encodeText(const uint8_t* data, size_t length) {
    std::string_view text(reinterpret_cast<const char*>(data), length);
    // Text is kept as is only when it is valid UTF-8, holds no NUL and does not start with "hex:",
    // so decodeText never mistakes plain text for encoded bytes. For example, a value that itself
    // starts with "hex:" is stored hex-encoded.
    bool plain = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
                 text.find('\0') == std::string_view::npos && !text.starts_with("hex:");
    if (plain) return std::string(text);
    static const char digits[] = "0123456789abcdef";
    std::string hex = "hex:";
    for (uint8_t byte : text) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

Bytes decodeText(const std::string& value) {
    // An encoded value has "hex:" plus two digits per byte, so its size is even. A value with any
    // non-hex digit is returned as written.
    if (value.starts_with("hex:") && value.size() % 2 == 0) {
        Bytes bytes;
        for (size_t i = 4; i + 1 < value.size(); i += 2) {
            int high = g_ascii_xdigit_value(value[i]), low = g_ascii_xdigit_value(value[i + 1]);
            if (high < 0 || low < 0) return Bytes(value.begin(), value.end());
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        return bytes;
    }
    return Bytes(value.begin(), value.end());
}

Bytes timeBytes(uint64_t seconds) {
    time_t when = static_cast<time_t>(seconds);
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[17] = {};
    // The buffer holds the 15 characters of the UTC time and their terminator; all 16 bytes,
    // terminator included, are returned.
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
    return Bytes(text, text + 16);
}

} // namespace

// The value's native byte order is kept, matching how writeTag copies four bytes in with memcpy.
Bytes numberBytes(uint32_t value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::string protocolName(SecProtocolType protocol) {
    return nameOf(protocols, protocol);
}
SecProtocolType protocolCode(std::string_view name) {
    return codeOf(protocols, name);
}
std::string authenticationName(SecAuthenticationType type) {
    // The default type has no name, so writeTag erases the authtype attribute for it.
    return type == kSecAuthenticationTypeDefault ? std::string() : nameOf(authentications, type);
}
SecAuthenticationType authenticationCode(std::string_view name) {
    return codeOf(authentications, name);
}

std::string itemLabel(SecItemClass itemClass, const Attributes& attributes) {
    auto value = [&](const char* name) {
        auto found = attributes.find(name);
        return found == attributes.end() ? std::string() : found->second;
    };
    // Generic example: service "mail" and account "me" give "mail (me)"; account alone gives "me";
    // neither gives "password".
    if (itemClass == kSecGenericPasswordItemClass) {
        std::string service = value("service"), account = value("username");
        if (service.empty()) return account.empty() ? "password" : account;
        return account.empty() ? service : service + " (" + account + ")";
    }
    std::string label;
    if (!value("protocol").empty()) label = value("protocol") + "://";
    std::string account = value("user");
    if (!account.empty() && !value("domain").empty()) account = value("domain") + "\\" + account;
    if (!account.empty()) label += account + "@";
    label += value("server");
    if (!value("port").empty()) label += ":" + value("port");
    std::string path = value("object");
    // A path without a leading slash gets one, so "a" and "/a" both end the label in "/a".
    if (!path.empty()) label += (path.front() == '/' ? "" : "/") + path;
    return label.empty() ? "internet password" : label;
}

std::optional<SecItemClass> classOf(const Attributes& attributes) {
    auto schema = attributes.find(schemaAttribute);
    // The network schema marks an internet password; otherwise a service attribute, even an empty
    // one, marks a generic password.
    if (schema != attributes.end() && schema->second == networkSchema)
        return kSecInternetPasswordItemClass;
    if (attributes.count("service")) return kSecGenericPasswordItemClass;
    return std::nullopt;
}

bool hasTag(SecItemClass itemClass, SecItemAttr tag) {
    switch (tag) {
    case kSecServiceItemAttr:
    case kSecGenericItemAttr:
        return itemClass == kSecGenericPasswordItemClass;
    case kSecServerItemAttr:
    case kSecSecurityDomainItemAttr:
    case kSecPathItemAttr:
    case kSecPortItemAttr:
    case kSecProtocolItemAttr:
    case kSecAuthenticationTypeItemAttr:
        return itemClass == kSecInternetPasswordItemClass;
    case kSecCreationDateItemAttr:
    case kSecModDateItemAttr:
    case kSecDescriptionItemAttr:
    case kSecCommentItemAttr:
    case kSecCreatorItemAttr:
    case kSecTypeItemAttr:
    case kSecScriptCodeItemAttr:
    case kSecLabelItemAttr:
    case kSecInvisibleItemAttr:
    case kSecNegativeItemAttr:
    case kSecCustomIconItemAttr:
    case kSecAccountItemAttr:
        return true;
    default:
        return false;
    }
}

// Only these three tags come from ItemFacts instead of the attributes, so a caller can skip
// loading facts for any other tag.
bool readsFacts(SecItemAttr tag) {
    return tag == kSecLabelItemAttr || tag == kSecCreationDateItemAttr ||
           tag == kSecModDateItemAttr;
}

Bytes readTag(SecItemClass itemClass, SecItemAttr tag, const Attributes& attributes,
              const ItemFacts& facts) {
    if (tag == kSecLabelItemAttr) return Bytes(facts.label.begin(), facts.label.end());
    if (tag == kSecCreationDateItemAttr) return timeBytes(facts.created);
    if (tag == kSecModDateItemAttr) return timeBytes(facts.modified);
    const char* standard = standardAttribute(itemClass, tag);
    auto found = attributes.find(standard ? std::string(standard) : ownAttribute(tag));
    if (found == attributes.end()) {
        // A missing number tag reads as four zero bytes and a missing text tag as empty, so absent
        // and zero cannot be told apart.
        if (isNumberTag(tag)) return numberBytes(0);
        return {};
    }
    const std::string& value = found->second;
    if (tag == kSecProtocolItemAttr) return numberBytes(protocolCode(value));
    if (tag == kSecAuthenticationTypeItemAttr) return numberBytes(authenticationCode(value));
    if (isNumberTag(tag)) {
        guint64 number = 0;
        // A value that is not decimal or exceeds UINT32_MAX also reads as 0.
        if (!g_ascii_string_to_unsigned(value.c_str(), 10, 0, UINT32_MAX, &number, nullptr))
            number = 0;
        return numberBytes(static_cast<uint32_t>(number));
    }
    // Standard attributes are returned byte for byte; only own attributes can carry the "hex:"
    // encoding.
    return standard ? Bytes(value.begin(), value.end()) : decodeText(value);
}

std::optional<std::pair<std::string, std::string>>
searchAttribute(SecItemClass itemClass, SecItemAttr tag, const Bytes& value) {
    const char* standard = standardAttribute(itemClass, tag);
    // Number tags, tags with no standard attribute and empty values produce no search pair.
    if (!standard || isNumberTag(tag) || value.empty()) return std::nullopt;
    std::string text(value.begin(), value.end());
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
        text.find('\0') != std::string::npos)
        return std::nullopt;
    return std::pair<std::string, std::string>(standard, std::move(text));
}

OSStatus writeTag(SecItemClass itemClass, SecItemAttr tag, const void* data, UInt32 length,
                  Attributes& attributes, std::string& label) {
    // Class membership is checked before read-only status, so a date tag on any class reports
    // errSecReadOnlyAttr.
    if (!hasTag(itemClass, tag)) return errSecNoSuchAttr;
    if (tag == kSecCreationDateItemAttr || tag == kSecModDateItemAttr) return errSecReadOnlyAttr;
    if (length > 0 && !data) return errSecParam;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (tag == kSecLabelItemAttr) {
        label.assign(reinterpret_cast<const char*>(bytes), length);
        return errSecSuccess;
    }
    const char* standard = standardAttribute(itemClass, tag);
    std::string name = standard ? std::string(standard) : ownAttribute(tag);
    if (isNumberTag(tag)) {
        // A number tag must be exactly four bytes; any other length is rejected before memcpy
        // reads them.
        if (length != sizeof(uint32_t)) return errSecParam;
        uint32_t number;
        std::memcpy(&number, bytes, sizeof number);
        std::string value = tag == kSecProtocolItemAttr ? protocolName(number)
                            : tag == kSecAuthenticationTypeItemAttr
                                ? authenticationName(number)
                                : (number ? std::to_string(number) : std::string());
        // Zero, the default authentication type and a protocol code of 0 all produce an empty
        // value, which removes the attribute.
        if (value.empty())
            attributes.erase(name);
        else
            attributes[name] = value;
        return errSecSuccess;
    }
    if (length == 0) {
        // An account or service is kept even when empty: it is what makes the item a password.
        if (standard && (tag == kSecServiceItemAttr || tag == kSecAccountItemAttr))
            attributes[name] = "";
        else
            attributes.erase(name);
        return errSecSuccess;
    }
    if (!standard) {
        // Own attributes accept any bytes, since encodeText falls back to hex.
        attributes[name] = encodeText(bytes, length);
        return errSecSuccess;
    }
    // The attributes other programs read are plain text: D-Bus carries UTF-8 alone.
    std::string_view text(reinterpret_cast<const char*>(bytes), length);
    // Invalid UTF-8 or an embedded NUL is refused for standard attributes rather than encoded, so
    // their stored text stays readable as written.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
        text.find('\0') != std::string_view::npos)
        return errSecParam;
    attributes[name] = std::string(text);
    return errSecSuccess;
}

} // namespace keychain
