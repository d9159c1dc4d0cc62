// SPDX-License-Identifier: Apache-2.0
// Byte buffers.
#include "CFInternal.h"

#include <CoreFoundation/CFData.h>
#include <Linux/Hash.h>

#include <cstring>
#include <span>
#include <vector>

// One object type backs both the immutable and the mutable refs; isMutable is fixed at creation
// and is the only thing asMutable checks, so the mutators below quietly ignore data that was made
// immutable.
struct __CFData {
    CFRuntimeBase base;
    std::vector<UInt8> bytes;
    bool isMutable;

    __CFData(std::vector<UInt8> b, bool m) : bytes(std::move(b)), isMutable(m) {}
};

namespace {

// Every public function below treats a null result here as "not a data object" and then does
// nothing or returns an empty result.
__CFData* asData(CFTypeRef cf) {
    return cf::as<__CFData>(cf, _kCFRuntimeIDCFData);
}
__CFData* asMutable(CFTypeRef cf) {
    __CFData* data = asData(cf);
    return data && data->isMutable ? data : nullptr;
}

// Compares contents only, so a mutable and an immutable object holding the same bytes are equal.
Boolean dataEqual(CFTypeRef a, CFTypeRef b) {
    return asData(a)->bytes == asData(b)->bytes;
}

// The hash is taken over the same bytes that dataEqual compares, so equal objects always hash
// alike.
CFHashCode dataHash(CFTypeRef cf) {
    return linuxsys::fnv1a(std::span<const UInt8>(asData(cf)->bytes));
}

// Lowercase hex, two digits per byte, in angle brackets: the bytes 0x0a and 0xff give "<0aff>",
// and empty data gives "<>".
CFStringRef dataDescription(CFTypeRef cf) {
    const auto& bytes = asData(cf)->bytes;
    static const char digits[] = "0123456789abcdef";
    std::string text = "<";
    for (UInt8 byte : bytes)
        text += {digits[byte >> 4], digits[byte & 15]};
    return cf::describe(text + ">");
}

__CFData* make(const UInt8* bytes, CFIndex length, bool isMutable) {
    // A null pointer is accepted only with length 0, where the copied range is empty.
    if (length < 0 || (length > 0 && !bytes)) return nullptr;
    // The bytes are copied into the object's own vector. Running out of memory gives nullptr
    // rather than an exception crossing the C interface.
    try {
        return _CFRuntimeNew<__CFData>(_kCFRuntimeIDCFData,
                                       std::vector<UInt8>(bytes, bytes + length), isMutable);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

const CFRuntimeClass __CFDataClass = {"CFData", _CFRuntimeDestroy<__CFData>, dataEqual, dataHash,
                                      dataDescription};

CFTypeID CFDataGetTypeID() {
    return _kCFRuntimeIDCFData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    return make(bytes, length, false);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    __CFData* data = asData(theData);
    if (!data) return nullptr;
    // Immutable data cannot change, so the copy is the same object retained again; a mutable
    // source is snapshotted instead.
    if (!data->isMutable) return CFDataRef(CFRetain(theData));
    return make(data->bytes.data(), CFIndex(data->bytes.size()), false);
}

// The capacity is ignored: the buffer starts empty and grows through CFDataSetLength or
// CFDataAppendBytes.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) {
    return make(nullptr, 0, true);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData) {
    __CFData* data = asData(theData);
    return data ? make(data->bytes.data(), CFIndex(data->bytes.size()), true) : nullptr;
}

CFIndex CFDataGetLength(CFDataRef theData) {
    __CFData* data = asData(theData);
    return data ? CFIndex(data->bytes.size()) : 0;
}

// Points into the vector, so after a resize or append on mutable data it may no longer be valid.
const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    __CFData* data = asData(theData);
    return data ? data->bytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    __CFData* data = asMutable(theData);
    return data ? data->bytes.data() : nullptr;
}

// location is checked before length is compared with the bytes that remain, so location + length
// is never computed and cannot overflow. With 10 bytes, location 8 and length 3, 3 > 2, so nothing
// is copied and buffer is left untouched.
void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    __CFData* data = asData(theData);
    if (!data || !buffer || range.location < 0 || range.length < 0 ||
        size_t(range.location) > data->bytes.size() ||
        size_t(range.length) > data->bytes.size() - size_t(range.location))
        return;
    std::memcpy(buffer, data->bytes.data() + range.location, range.length);
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    __CFData* data = asMutable(theData);
    // Growing fills the new bytes with zeros, shrinking truncates, and a negative length is
    // ignored.
    if (data && length >= 0) data->bytes.resize(length);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    __CFData* data = asMutable(theData);
    // A null pointer or a length of 0 or less appends nothing.
    if (data && bytes && length > 0) data->bytes.insert(data->bytes.end(), bytes, bytes + length);
}
