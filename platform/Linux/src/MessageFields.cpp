// SPDX-License-Identifier: Apache-2.0
// Writing and bounds-checked reading of message fields.
#include <Linux/MessageFields.h>

#include <algorithm>
#include <cstring>

namespace linuxsys {

FieldWriter& FieldWriter::putInt(uint32_t value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof value);
    return *this;
}

FieldWriter& FieldWriter::putDouble(double value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof value);
    return *this;
}

FieldWriter& FieldWriter::putBytes(std::span<const uint8_t> block) {
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    return *this;
}

FieldWriter& FieldWriter::putString(std::string_view text, size_t maxLength) {
    if (text.size() > maxLength || text.find('\0') != std::string_view::npos) {
        ok_ = false;
        return *this;
    }
    putInt(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    while (bytes_.size() % 4)
        bytes_.push_back(0);
    return *this;
}

FieldReader::FieldReader(std::span<const uint8_t> message, size_t offset)
    : message_(message), offset_(offset), ok_(offset <= message.size()) {}

const uint8_t* FieldReader::take(size_t count) {
    if (!ok_ || count > message_.size() - offset_) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = message_.data() + offset_;
    offset_ += count;
    return p;
}

uint32_t FieldReader::getInt() {
    uint32_t value = 0;
    if (const uint8_t* p = take(sizeof value)) std::memcpy(&value, p, sizeof value);
    return value;
}

double FieldReader::getDouble() {
    double value = 0;
    if (const uint8_t* p = take(sizeof value)) std::memcpy(&value, p, sizeof value);
    return value;
}

bool FieldReader::getBytes(std::span<uint8_t> block) {
    const uint8_t* p = take(block.size());
    if (!p) return false;
    std::memcpy(block.data(), p, block.size());
    return true;
}

const char* FieldReader::getString(size_t maxLength) {
    uint32_t length = getInt();
    if (!ok_ || length > maxLength) {
        ok_ = false;
        return nullptr;
    }
    size_t padded = (size_t{length} + 1 + 3) & ~size_t{3};
    const uint8_t* p = take(padded);
    // One NUL ends the string; the padding after it is zero, as the writer leaves it.
    bool zeroTail = p && std::all_of(p + length, p + padded, [](uint8_t b) { return b == 0; });
    if (!p || !zeroTail || std::memchr(p, 0, length)) {
        ok_ = false;
        return nullptr;
    }
    return reinterpret_cast<const char*>(p);
}

} // namespace linuxsys
