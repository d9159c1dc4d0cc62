// SPDX-License-Identifier: Apache-2.0
// Writing and reading the alias record's body, byte by byte as <CarbonCore/Aliases.h> lays
// it out; the reader never looks past aliasSize.
#include "AliasRecord.h"

#include "FileIdentity.h"

#include <Linux/Utf8.h>

#include <cassert>
#include <cstring>

namespace carboncore {

namespace {

// Byte offsets of the fixed header: userType (4 bytes) at 0 and aliasSize (2) at 4 put the magic
// at 6. The magic's 4 bytes put the version at 10, its 2 bytes the flags at 12, and their 2 bytes
// the target FSRef at 14. The parent FSRef follows it, and the variable fields start after both.
constexpr size_t kMagicAt = 6;
constexpr size_t kVersionAt = 10;
constexpr size_t kFlagsAt = 12;
constexpr size_t kTargetAt = 14;
constexpr size_t kParentAt = kTargetAt + sizeof(FSRef);
constexpr size_t kVariableAt = kParentAt + sizeof(FSRef);
// Set exactly when relativePath is non-empty; readAliasRecord refuses a record whose flag and
// relativePath disagree.
constexpr uint16_t kHasRelativePath = 0x1;

// Copies the value's bytes in host byte order; Reader::read copies them back the same way.
template <typename T> void append(std::vector<uint8_t>& out, T value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// A 2-byte length, then the bytes with no NUL. The caller keeps text at most 65535 bytes so the
// length cast does not wrap.
void appendText(std::vector<uint8_t>& out, const std::string& text) {
    append(out, static_cast<uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Reads fields in order, refusing any that would run past the record's end.
class Reader {
  public:
    Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    template <typename T> bool read(T& value) {
        // Compared as a remainder, not as at_ + sizeof, so nothing can overflow; at_ never passes
        // size_. With size_ 20 and at_ 18, a 4-byte read fails and at_ stays 18.
        if (sizeof value > size_ - at_) return false;
        std::memcpy(&value, bytes_ + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    bool readBytes(std::string& text, size_t length) {
        if (length > size_ - at_) return false;
        text.assign(reinterpret_cast<const char*>(bytes_ + at_), length);
        at_ += length;
        return true;
    }
    // Undoes appendText: the 2-byte length, then that many bytes.
    bool readText(std::string& text) {
        uint16_t length = 0;
        return read(length) && readBytes(text, length);
    }

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

bool AliasFields::operator==(const AliasFields& other) const {
    // FSRefs compare by all their bytes, so two refs are equal only if encodeRef wrote them
    // identically.
    return userType == other.userType && std::memcmp(&target, &other.target, sizeof target) == 0 &&
           std::memcmp(&parent, &other.parent, sizeof parent) == 0 &&
           volumeUuid == other.volumeUuid && volumeLabel == other.volumeLabel &&
           mountSource == other.mountSource && fsType == other.fsType &&
           mountPoint == other.mountPoint && path == other.path &&
           relativePath == other.relativePath && names == other.names;
}

std::string cutName(const std::string& name) {
    // One byte more than a recorded name may take; copyUtf8's returned count is taken as the
    // name's length.
    char field[kAliasNameBytes + 1];
    size_t length = linuxsys::copyUtf8(field, sizeof field, name);
    return std::string(field, length);
}

bool cutNameIs(std::string_view name, const std::string& recorded) {
    // Names of at most 63 bytes are recorded whole. A longer name must start with the recorded one
    // before it is copied and cut for the exact test.
    if (name.size() <= kAliasNameBytes) return name == recorded;
    return name.starts_with(recorded) && cutName(std::string(name)) == recorded;
}

uint16_t aliasSizeOf(const uint8_t* bytes) {
    uint16_t size = 0;
    // memcpy, since the field may sit at any alignment in the caller's bytes.
    std::memcpy(&size, bytes + offsetof(AliasRecord, aliasSize), sizeof size);
    return size;
}

std::optional<std::vector<uint8_t>> writeAliasRecord(const AliasFields& fields,
                                                     size_t minimumSize) {
    // The name count is written as a single byte.
    if (fields.names.size() > UINT8_MAX) return std::nullopt;
    std::vector<uint8_t> out;
    append(out, fields.userType);
    append(out, uint16_t{0}); // aliasSize, set below
    append(out, kAliasMagic);
    append(out, kAliasVersion);
    append(out, static_cast<uint16_t>(fields.relativePath.empty() ? 0 : kHasRelativePath));
    // Checks that the writes above match the offsets the layout constants give.
    assert(out.size() == kTargetAt);
    out.insert(out.end(), fields.target.hidden, fields.target.hidden + sizeof(FSRef));
    out.insert(out.end(), fields.parent.hidden, fields.parent.hidden + sizeof(FSRef));
    assert(out.size() == kVariableAt);
    for (const std::string* text :
         {&fields.volumeUuid, &fields.volumeLabel, &fields.mountSource, &fields.fsType,
          &fields.mountPoint, &fields.path, &fields.relativePath}) {
        // Each text must fit its 2-byte length.
        if (text->size() > kAliasLargest) return std::nullopt;
        appendText(out, *text);
    }
    append(out, static_cast<uint8_t>(fields.names.size()));
    for (const std::string& name : fields.names) {
        if (name.size() > kAliasNameBytes) return std::nullopt;
        append(out, static_cast<uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    // Zero padding lets a rewritten record keep the size of the one it replaces. The reader stops
    // after the last name and never reads the padding.
    if (out.size() < minimumSize) out.resize(minimumSize, 0);
    // aliasSize is 16 bits, so the padded record must fit 65535 bytes.
    if (out.size() > kAliasLargest) return std::nullopt;
    auto size = static_cast<uint16_t>(out.size());
    std::memcpy(out.data() + offsetof(AliasRecord, aliasSize), &size, sizeof size);
    return out;
}

std::optional<AliasFields> readAliasRecord(const uint8_t* bytes) {
    // The caller must supply at least aliasSize readable bytes; nothing past them is read.
    size_t size = aliasSizeOf(bytes);
    // Too short to hold even the fixed header and both refs.
    if (size < kVariableAt) return std::nullopt;
    Reader reader(bytes, size);
    AliasFields fields;
    uint16_t ignoredSize = 0, version = 0, flags = 0;
    uint32_t magic = 0;
    if (!reader.read(fields.userType) || !reader.read(ignoredSize) || !reader.read(magic) ||
        !reader.read(version) || !reader.read(flags))
        return std::nullopt;
    if (magic != kAliasMagic || version != kAliasVersion) return std::nullopt;
    if (!reader.read(fields.target.hidden) || !reader.read(fields.parent.hidden) ||
        !decodeRef(&fields.target) || !decodeRef(&fields.parent))
        return std::nullopt;
    for (std::string* text :
         {&fields.volumeUuid, &fields.volumeLabel, &fields.mountSource, &fields.fsType,
          &fields.mountPoint, &fields.path, &fields.relativePath})
        if (!reader.readText(*text)) return std::nullopt;
    if (fields.relativePath.empty() != !(flags & kHasRelativePath)) return std::nullopt;
    // The recorded path must be absolute.
    if (fields.path.empty() || fields.path.front() != '/') return std::nullopt;
    uint8_t count = 0;
    if (!reader.read(count)) return std::nullopt;
    fields.names.reserve(count); // at most 255
    for (uint8_t index = 0; index < count; ++index) {
        uint8_t length = 0;
        std::string name;
        // Each name is refused past 63 bytes, as the writer refuses it.
        if (!reader.read(length) || length > kAliasNameBytes || !reader.readBytes(name, length))
            return std::nullopt;
        fields.names.push_back(std::move(name));
    }
    return fields;
}

} // namespace carboncore
