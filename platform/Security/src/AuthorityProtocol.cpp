// The authority daemon's message fields: writing and bounds-checked reading.
#include "AuthorityProtocol.h"

#include <cstdlib>
#include <cstring>

namespace authorization {

// An unset or empty QUINTAVER_AUTHORITY_SOCKET both fall back to the default socket path.
std::string authoritySocketPath() {
    const char* path = std::getenv(kAuthoritySocketEnvironment);
    return path && *path ? path : kDefaultAuthoritySocket;
}

// Appends the four bytes of value in the host's byte order, with no length or tag before them.
MessageWriter& MessageWriter::putInt(uint32_t value) {
    auto p = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof value);
    return *this;
}

MessageWriter& MessageWriter::putString(std::string_view text) {
    // Text longer than kMaxField is shortened to its first kMaxField bytes before its length is
    // written, so the length never exceeds what getString accepts.
    if (text.size() > kMaxField) text = text.substr(0, kMaxField);
    putInt(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

MessageWriter& MessageWriter::putForm(const Form& form) {
    auto p = reinterpret_cast<const uint8_t*>(form.bytes);
    bytes_.insert(bytes_.end(), p, p + sizeof form.bytes);
    return *this;
}

const uint8_t* MessageReader::take(size_t count) {
    // offset_ never passes the message's size, so the subtraction cannot wrap, and a count larger
    // than what is left returns nullptr without moving the offset.
    if (count > message_.size() - offset_) return nullptr;
    const uint8_t* p = message_.data() + offset_;
    offset_ += count;
    return p;
}

std::optional<uint32_t> MessageReader::getInt() {
    const uint8_t* p = take(sizeof(uint32_t));
    if (!p) return std::nullopt;
    uint32_t value;
    // The copy reads the integer from any alignment.
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::optional<std::string> MessageReader::getString() {
    auto length = getInt();
    // The length is bounded before any bytes are taken, so a forged length fails here or in take,
    // never reading past the packet.
    if (!length || *length > kMaxField) return std::nullopt;
    const uint8_t* p = take(*length);
    if (!p) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(p), *length);
    // A NUL inside would cut the text short where C strings take it.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

std::optional<Form> MessageReader::getForm() {
    const uint8_t* p = take(kAuthorizationExternalFormLength);
    if (!p) return std::nullopt;
    Form form;
    std::memcpy(form.bytes, p, sizeof form.bytes);
    return form;
}

} // namespace authorization
