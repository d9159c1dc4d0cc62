// SPDX-License-Identifier: Apache-2.0
// Strings as UTF-16 code units.
#include "CFInternal.h"
#include "CFUnicode.h"

#include <Linux/Hash.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_map>

// The header comes first so the runtime can treat the object as a CFRuntimeBase; the UTF-16 units
// are held by value, and isMutable decides whether the append functions may change them.
struct __CFString {
    CFRuntimeBase base;
    std::u16string units;
    bool isMutable;

    __CFString(std::u16string text, bool isMutableString)
        : units(std::move(text)), isMutable(isMutableString) {}
};

namespace {

__CFString* asString(CFTypeRef cf) {
    return cf::as<__CFString>(cf, _kCFRuntimeIDCFString);
}

// Immutable strings give null here, so the append functions quietly leave them unchanged.
__CFString* asMutable(CFTypeRef cf) {
    __CFString* string = asString(cf);
    return string && string->isMutable ? string : nullptr;
}

Boolean stringEqual(CFTypeRef a, CFTypeRef b) {
    // Only reached through CFEqual after it has checked both types match; units are compared one
    // by one with no normalization, so differently composed forms of the same text are unequal.
    return asString(a)->units == asString(b)->units;
}

CFHashCode stringHash(CFTypeRef cf) {
    const std::u16string& units = asString(cf)->units;
    // FNV-1a over the units, so strings equal under stringEqual hash alike.
    return linuxsys::fnv1a(std::span<const char16_t>(units));
}

CFStringRef stringDescription(CFTypeRef cf) {
    // A string's description is the string itself: retained when immutable, copied when mutable.
    return CFStringCreateCopy(nullptr, CFStringRef(cf));
}

CFStringRef make(std::u16string units, bool isMutable = false) {
    try {
        // Exceptions must not leave these C functions, so running out of memory during
        // construction becomes null.
        return _CFRuntimeNew<__CFString>(_kCFRuntimeIDCFString, std::move(units), isMutable);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The units of bytes in an encoding; nullopt when the bytes are not valid in it.
std::optional<std::u16string> decode(const UInt8* bytes, size_t length, CFStringEncoding encoding,
                                     bool external) {
    std::string_view view(reinterpret_cast<const char*>(bytes), length);
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // Only an external representation may drop a leading byte order mark, e.g. EF BB BF 41
        // decodes to "A"; otherwise those bytes decode to U+FEFF.
        if (external && view.starts_with("\xef\xbb\xbf")) view.remove_prefix(3);
        return cf::unicode::decodeUTF8(view);
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman: // only its ASCII half is held here
        // Any byte with the high bit set is refused, e.g. "caf" followed by 0xE9 fails as ASCII
        // but decodes as Latin-1.
        if (std::any_of(view.begin(), view.end(), [](char c) { return c & 0x80; }))
            return std::nullopt;
        return std::u16string(view.begin(), view.end());
    case kCFStringEncodingISOLatin1: {
        std::u16string units;
        for (char c : view)
            units.push_back(static_cast<uint8_t>(c));
        return units;
    }
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: {
        // An odd byte count cannot be whole units.
        if (length % 2) return std::nullopt;
        bool big = encoding == kCFStringEncodingUTF16BE;
        size_t start = 0;
        // Only plain UTF16 looks for a mark, and without one it reads little-endian since big
        // starts false; e.g. FE FF 00 41 and 41 00 both decode to "A".
        if (encoding == kCFStringEncodingUTF16 && length >= 2) {
            if (bytes[0] == 0xfe && bytes[1] == 0xff)
                big = true, start = 2;
            else if (bytes[0] == 0xff && bytes[1] == 0xfe)
                big = false, start = 2;
        }
        std::u16string units;
        for (size_t i = start; i < length; i += 2) {
            units.push_back(big ? char16_t(bytes[i] << 8 | bytes[i + 1])
                                : char16_t(bytes[i + 1] << 8 | bytes[i]));
        }
        return units;
    }
    default:
        return std::nullopt;
    }
}

// The bytes of units in an encoding; nullopt when a unit cannot be held in it.
std::optional<std::string> encode(std::u16string_view units, CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return cf::unicode::encodeUTF8(units);
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingISOLatin1: {
        // Latin-1 holds units below 0x100, ASCII and MacRoman only those below 0x80; a surrogate
        // always fails here.
        char16_t limit = encoding == kCFStringEncodingISOLatin1 ? 0x100 : 0x80;
        std::string out;
        for (char16_t unit : units) {
            if (unit >= limit) return std::nullopt;
            out.push_back(static_cast<char>(unit));
        }
        return out;
    }
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: {
        // Plain UTF16 is written little-endian with no mark; CFStringGetBytes adds the mark itself
        // for an external representation.
        bool big = encoding == kCFStringEncodingUTF16BE;
        std::string out;
        for (char16_t unit : units) {
            char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
            out.push_back(big ? high : low);
            out.push_back(big ? low : high);
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}

bool validRange(const __CFString* string, CFRange range) {
    // Compared without adding, so that a huge length cannot overflow.
    size_t size = string->units.size();
    // Example: size 5, location 3, length 3 passes the first test (3 <= 5) but fails the second (3
    // > 5 - 3); location 5 with length 0 is an empty range at the end and passes.
    return range.location >= 0 && range.length >= 0 &&
           static_cast<size_t>(range.location) <= size &&
           static_cast<size_t>(range.length) <= size - static_cast<size_t>(range.location);
}

} // namespace

const CFRuntimeClass __CFStringClass = {"CFString", _CFRuntimeDestroy<__CFString>, stringEqual,
                                        stringHash, stringDescription};

CFTypeID CFStringGetTypeID() {
    return _kCFRuntimeIDCFString;
}

// Each distinct C string gets one string, made once, made immortal and returned for every later
// call; the map is allocated with new and never deleted, so it stays usable during static
// destruction.
CFStringRef __CFStringMakeConstantString(const char* cStr) {
    static std::mutex mutex;
    static auto* constants = new std::unordered_map<std::string, CFStringRef>;
    if (!cStr) return nullptr;
    std::lock_guard lock(mutex);
    // try_emplace inserts only on the first call for a text; invalid UTF-8 leaves null in the map
    // and every later call for that text returns null too.
    auto [it, inserted] = constants->try_emplace(cStr, nullptr);
    if (inserted) {
        it->second = CFStringCreateWithCString(nullptr, cStr, kCFStringEncodingUTF8);
        _CFRuntimeSetImmortal(it->second);
    }
    return it->second;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    // Negative counts and a null pointer with a nonzero count are refused; a null pointer with a
    // count of 0 gives an empty string.
    if (numChars < 0 || (numChars > 0 && !chars)) return nullptr;
    return make(std::u16string(reinterpret_cast<const char16_t*>(chars), numChars));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    // Reads up to the first NUL, so the result never contains U+0000.
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr),
                                   static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (numBytes < 0 || (numBytes > 0 && !bytes)) return nullptr;
    std::optional<std::u16string> units;
    try {
        // decode may throw bad_alloc while building the units, caught here like the one in make.
        units = decode(bytes, numBytes, encoding, isExternalRepresentation);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return units ? make(std::move(*units)) : nullptr;
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    __CFString* string = asString(theString);
    if (!string) return nullptr;
    // Immutable strings are shared: the copy is the same object with one more reference, while a
    // mutable source gets a new immutable string so later appends do not show through.
    if (!string->isMutable) return CFStringRef(CFRetain(theString));
    return make(string->units);
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    __CFString* string = asString(str);
    if (!string || !validRange(string, range)) return nullptr;
    return make(string->units.substr(range.location, range.length));
}

CFIndex CFStringGetLength(CFStringRef theString) {
    __CFString* string = asString(theString);
    return string ? static_cast<CFIndex>(string->units.size()) : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    __CFString* string = asString(theString);
    // Out of range gives 0, which cannot be told from a real U+0000.
    if (!string || idx < 0 || static_cast<size_t>(idx) >= string->units.size()) return 0;
    return string->units[idx];
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    __CFString* string = asString(theString);
    if (!string || !buffer || !validRange(string, range)) return;
    // The buffer must have room for range.length units, as no buffer size is passed.
    std::copy_n(string->units.data() + range.location, range.length, buffer);
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    __CFString* string = asString(theString);
    if (!string || !buffer || bufferSize <= 0) return false;
    std::optional<std::string> bytes = encode(string->units, encoding);
    // The bytes must be strictly shorter than bufferSize to leave room for the NUL, e.g. "abc"
    // needs a bufferSize of 4.
    if (!bytes || bytes->size() >= static_cast<size_t>(bufferSize)) return false;
    std::memcpy(buffer, bytes->data(), bytes->size());
    buffer[bytes->size()] = '\0';
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef, CFStringEncoding) {
    // Always null, since no string keeps its text as bytes; callers fall back to
    // CFStringGetCString.
    return nullptr;
}

// A bound in bytes for length UTF-16 units; the remaining encodings take one byte per unit.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return length * 3; // a pair of surrogates (two units) takes four bytes
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        return length * 2;
    default:
        return length;
    }
}

// Encodes unit by unit, or a pair at a time, and stops at the first piece that cannot be held or
// does not fit; returns the units consumed while usedBufLen gives the bytes written.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
    __CFString* string = asString(theString);
    if (usedBufLen) *usedBufLen = 0;
    if (!string || !validRange(string, range)) return 0;
    std::u16string_view units(string->units.data() + range.location, range.length);
    std::string out;
    // Only plain UTF16 as an external representation gets the FF FE mark, which matches the
    // little-endian order encode writes for that encoding.
    if (isExternalRepresentation && encoding == kCFStringEncodingUTF16) out = "\xff\xfe";
    CFIndex converted = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        size_t width = 1;
        // A high surrogate with a following unit is encoded together with it so UTF-8 can write
        // the pair as one four-byte sequence; a lone surrogate goes by itself and becomes U+FFFD
        // in UTF-8.
        if (units[i] >= 0xd800 && units[i] <= 0xdbff && i + 1 < units.size()) width = 2;
        std::optional<std::string> piece = encode(units.substr(i, width), encoding);
        if (!piece) {
            // With lossByte 0 conversion stops at the first piece the encoding cannot hold;
            // otherwise that piece, one unit or a pair, becomes a single lossByte.
            if (!lossByte) break;
            piece = std::string(1, static_cast<char>(lossByte));
        }
        // With a null buffer nothing is limited, so such a call measures the whole conversion.
        if (buffer && static_cast<CFIndex>(out.size() + piece->size()) > maxBufLen) break;
        out += *piece;
        // A pair counts as 2 consumed units even though it is one piece.
        converted += width;
        i += width - 1;
    }
    if (buffer) std::memcpy(buffer, out.data(), out.size());
    if (usedBufLen) *usedBufLen = static_cast<CFIndex>(out.size());
    return converted;
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    __CFString* a = asString(theString1);
    __CFString* b = asString(theString2);
    // Null sorts before any string, and two nulls are equal.
    if (!a || !b) return a ? kCFCompareGreaterThan : b ? kCFCompareLessThan : kCFCompareEqualTo;
    auto fold = [&](char16_t c) -> char16_t {
        // Folding covers only ASCII A to Z, so for instance U+00C9 and U+00E9 still differ.
        if ((compareOptions & kCFCompareCaseInsensitive) && c >= 'A' && c <= 'Z') return c + 32;
        return c;
    };
    // Units compare by numeric value, so order is UTF-16 code unit order; when one string is a
    // prefix of the other the shorter sorts first.
    size_t n = std::min(a->units.size(), b->units.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = fold(a->units[i]), y = fold(b->units[i]);
        if (x != y) return x < y ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (a->units.size() == b->units.size()) return kCFCompareEqualTo;
    return a->units.size() < b->units.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    __CFString* string = asString(theString);
    __CFString* start = asString(prefix);
    return string && start && string->units.starts_with(start->units);
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    __CFString* string = asString(theString);
    __CFString* end = asString(suffix);
    return string && end && string->units.ends_with(end->units);
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
    // The capacity argument is ignored; the units grow as appends need.
    return const_cast<CFMutableStringRef>(make(std::u16string(), true));
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString) {
    __CFString* string = asString(theString);
    if (!string) return nullptr;
    return const_cast<CFMutableStringRef>(make(string->units, true));
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
    __CFString* string = asMutable(theString);
    __CFString* tail = asString(appendedString);
    if (string && tail) string->units += std::u16string(tail->units); // tail may be string
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars,
                              CFIndex numChars) {
    __CFString* string = asMutable(theString);
    if (string && chars && numChars > 0)
        string->units.append(reinterpret_cast<const char16_t*>(chars), numChars);
}

void CFStringAppendCString(CFMutableStringRef theString, const char* cStr,
                           CFStringEncoding encoding) {
    __CFString* string = asMutable(theString);
    if (!string || !cStr) return;
    // Bytes not valid in the encoding leave the string unchanged, with no sign of failure.
    if (auto units =
            decode(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, false))
        string->units += *units;
}

std::optional<std::string> _CFStringCopyUTF8String(CFStringRef theString) {
    __CFString* string = asString(theString);
    if (!string) return std::nullopt;
    // Unpaired surrogates come out as U+FFFD, so nullopt means only that the argument is not a
    // string.
    return cf::unicode::encodeUTF8(string->units);
}

std::u16string _CFStringDecodeUTF8Replacing(std::string_view bytes) {
    // Replace never yields nullopt, so the dereference always has a value.
    return *cf::unicode::decodeUTF8(bytes, cf::unicode::Malformed::Replace);
}
