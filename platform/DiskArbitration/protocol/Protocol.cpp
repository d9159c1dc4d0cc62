// SPDX-License-Identifier: Apache-2.0
// The daemon's socket path and the Mach header around the fields of its messages.
#include "Protocol.h"
#include <cstdlib>

namespace diskarb {

std::string socketPath() {
    const char* path = std::getenv(kSocketEnvironment);
    return path && *path ? path : kDefaultSocketPath;
}

MessageWriter::MessageWriter(mach_msg_id_t id, bool wantsReply)
    : fields_(std::vector<uint8_t>(sizeof(mach_msg_header_t))) {
    mach_msg_header_t* h = header();
    h->msgh_bits =
        MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, wantsReply ? MACH_MSG_TYPE_MAKE_SEND_ONCE : 0);
    h->msgh_id = id;
}

MessageWriter& MessageWriter::putInt(uint32_t value) {
    fields_.putInt(value);
    return *this;
}

MessageWriter& MessageWriter::putDouble(double value) {
    fields_.putDouble(value);
    return *this;
}

MessageWriter& MessageWriter::putString(std::string_view value) {
    // Names and paths here never reach the bound (PATH_MAX); a longer one is cut, not refused.
    // A string holding a NUL is left out, and the receiver refuses the message.
    if (value.size() > kMaxString) value = value.substr(0, kMaxString);
    fields_.putString(value, kMaxString);
    return *this;
}

const std::vector<uint8_t>& MessageWriter::bytes() {
    header()->msgh_size = static_cast<mach_msg_size_t>(fields_.bytes().size());
    return fields_.bytes();
}

namespace {
std::span<const uint8_t> messageBytes(const void* message, size_t size) {
    if (!message) return {};
    return {static_cast<const uint8_t*>(message), size};
}
} // namespace

MessageReader::MessageReader(const void* message, size_t size)
    : fields_(messageBytes(message, size), sizeof(mach_msg_header_t)) {
    if (fields_.ok()) {
        mach_msg_header_t header;
        std::memcpy(&header, message, sizeof header);
        id_ = header.msgh_id;
    }
}

uint32_t MessageReader::getInt() {
    return fields_.getInt();
}

double MessageReader::getDouble() {
    return fields_.getDouble();
}

const char* MessageReader::getString() {
    return fields_.getString(kMaxString);
}

} // namespace diskarb
