// SPDX-License-Identifier: Apache-2.0
// Key-value collections hashed and compared through their key callbacks.
#include "CFInternal.h"

#include <CoreFoundation/CFDictionary.h>

#include <new>
#include <unordered_map>
#include <vector>

// Keys are retained with cf::typeRetain and hashed and compared through CFHash and CFEqual.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, cf::typeRetain, cf::typeRelease, CFCopyDescription, CFEqual, CFHash};
// These fields are the same as kCFTypeDictionaryKeyCallBacks, so string keys are retained, not
// copied.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, cf::typeRetain, cf::typeRelease, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, cf::typeRetain, cf::typeRelease, CFCopyDescription, CFEqual};

namespace {

// With no hash callback the pointer itself is hashed; the shift drops its low bits, which
// alignment usually leaves zero.
struct KeyHash {
    CFDictionaryHashCallBack hash;
    size_t operator()(const void* key) const {
        return hash ? hash(key) : reinterpret_cast<uintptr_t>(key) >> 3;
    }
};
// Identical pointers always match, and the callback is asked only about distinct ones. With no
// callback, keys compare by pointer, which agrees with KeyHash's pointer hash.
struct KeyEqual {
    CFDictionaryEqualCallBack equal;
    bool operator()(const void* a, const void* b) const { return a == b || (equal && equal(a, b)); }
};

using Table = std::unordered_map<const void*, const void*, KeyHash, KeyEqual>;

} // namespace

// The callback structs are copied in, so the caller's structs need not outlive the dictionary. A
// null pointer gives all-null callbacks: nothing retained, pointer hashing and pointer equality.
struct __CFDictionary {
    CFRuntimeBase base;
    CFDictionaryKeyCallBacks keyCallBacks;
    CFDictionaryValueCallBacks valueCallBacks;
    Table table;
    bool isMutable;

    __CFDictionary(const CFDictionaryKeyCallBacks* k, const CFDictionaryValueCallBacks* v, bool m)
        : keyCallBacks(k ? *k : CFDictionaryKeyCallBacks{}),
          valueCallBacks(v ? *v : CFDictionaryValueCallBacks{}),
          table(0, KeyHash{keyCallBacks.hash}, KeyEqual{keyCallBacks.equal}), isMutable(m) {}
    // Each entry gives back the retains that put took, value first and then key.
    ~__CFDictionary() {
        for (auto& [key, value] : table) {
            releaseValue(value);
            releaseKey(key);
        }
    }
    // What the retain callback returns is what gets stored. The allocator argument is always
    // nullptr.
    const void* retainKey(const void* key) const {
        return keyCallBacks.retain ? keyCallBacks.retain(nullptr, key) : key;
    }
    void releaseKey(const void* key) const {
        if (keyCallBacks.release) keyCallBacks.release(nullptr, key);
    }
    const void* retainValue(const void* value) const {
        return valueCallBacks.retain ? valueCallBacks.retain(nullptr, value) : value;
    }
    void releaseValue(const void* value) const {
        if (valueCallBacks.release) valueCallBacks.release(nullptr, value);
    }
    bool valuesEqual(const void* a, const void* b) const {
        return a == b || (valueCallBacks.equal && valueCallBacks.equal(a, b));
    }

    // Adds or replaces as the flags say; a replaced value is released after the new one is in.
    // False when there was no memory for a new entry: the dictionary is then as it was and
    // nothing is left retained.
    [[nodiscard]] bool put(const void* key, const void* value, bool add, bool replace) {
        // On a replace the stored key stays and only the value changes, so the first key object
        // given for that key is the one kept.
        auto it = table.find(key);
        if (it == table.end()) {
            if (!add) return true;
            // Both are retained before emplace, so the table only ever holds retained items; the
            // catch undoes both retains when there is no memory.
            const void* keptKey = retainKey(key);
            const void* keptValue = retainValue(value);
            try {
                table.emplace(keptKey, keptValue);
            } catch (const std::bad_alloc&) {
                releaseValue(keptValue);
                releaseKey(keptKey);
                return false;
            }
            return true;
        }
        // The key is already present and replacing was not asked for (CFDictionaryAddValue), so
        // nothing changes.
        if (!replace) return true;
        const void* old = it->second;
        // The new value is retained before the old one is released, so setting the same value
        // again cannot free it in between: a single reference goes to 2 and back to 1.
        it->second = retainValue(value);
        releaseValue(old);
        return true;
    }
};

namespace {

__CFDictionary* asDictionary(CFTypeRef cf) {
    return cf::as<__CFDictionary>(cf, _kCFRuntimeIDCFDictionary);
}
// An immutable dictionary yields nullptr, which makes every mutator a no-op on it.
__CFDictionary* asMutable(CFTypeRef cf) {
    __CFDictionary* dictionary = asDictionary(cf);
    return dictionary && dictionary->isMutable ? dictionary : nullptr;
}

// Entries of x are looked up in y's table with y's key callbacks, and values are compared with x's
// value callback.
Boolean dictionaryEqual(CFTypeRef a, CFTypeRef b) {
    const __CFDictionary* x = asDictionary(a);
    const __CFDictionary* y = asDictionary(b);
    // Keys are unique in each table, so with equal sizes a match in y for every key of x covers y
    // as well.
    if (x->table.size() != y->table.size()) return false;
    for (const auto& [key, value] : x->table) {
        auto it = y->table.find(key);
        if (it == y->table.end() || !x->valuesEqual(value, it->second)) return false;
    }
    return true;
}

// The hash is only the entry count. That agrees with dictionaryEqual, since equal dictionaries
// have equal sizes, but all dictionaries of one size collide.
CFHashCode dictionaryHash(CFTypeRef cf) {
    return asDictionary(cf)->table.size();
}

// A missing callback, or a string that cannot be turned into UTF-8, shows as "?". The string the
// callback returned is released here.
std::string describe(CFDictionaryCopyDescriptionCallBack copy, const void* item) {
    CFStringRef text = copy ? copy(item) : nullptr;
    auto utf8 = _CFStringCopyUTF8String(text);
    if (text) CFRelease(text);
    return utf8 ? *utf8 : "?";
}

// NULL when the text cannot be built: no exception leaves through CFCopyDescription.
CFStringRef dictionaryDescription(CFTypeRef cf) {
    // Entries follow the hash table's iteration order, not insertion order, for example "{a = 1, b
    // = 2}".
    const __CFDictionary* dictionary = asDictionary(cf);
    try {
        std::string text = "{";
        for (const auto& [key, value] : dictionary->table) {
            // Before the first entry the text is just "{", of size 1, so the separator goes only
            // between entries.
            if (text.size() > 1) text += ", ";
            text += describe(dictionary->keyCallBacks.copyDescription, key) + " = " +
                    describe(dictionary->valueCallBacks.copyDescription, value);
        }
        return cf::describe(text + "}");
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

__CFDictionary* make(const CFDictionaryKeyCallBacks* keyCallBacks,
                     const CFDictionaryValueCallBacks* valueCallBacks, bool isMutable) {
    return _CFRuntimeNew<__CFDictionary>(_kCFRuntimeIDCFDictionary, keyCallBacks, valueCallBacks,
                                         isMutable);
}

// The copy keeps the source's callbacks, so keys hash and compare the same way, and put retains
// every entry again. If put fails, CFRelease frees the partial copy, whose destructor releases the
// entries added so far.
__CFDictionary* copy(const __CFDictionary* source, bool isMutable) {
    __CFDictionary* dictionary = make(&source->keyCallBacks, &source->valueCallBacks, isMutable);
    if (!dictionary) return nullptr;
    for (const auto& [key, value] : source->table) {
        if (!dictionary->put(key, value, true, true)) {
            CFRelease(dictionary);
            return nullptr;
        }
    }
    return dictionary;
}

} // namespace

const CFRuntimeClass __CFDictionaryClass = {"CFDictionary", _CFRuntimeDestroy<__CFDictionary>,
                                            dictionaryEqual, dictionaryHash, dictionaryDescription};

CFTypeID CFDictionaryGetTypeID() {
    return _kCFRuntimeIDCFDictionary;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    // keys and values may be null only when the count is 0.
    if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
    __CFDictionary* dictionary = make(keyCallBacks, valueCallBacks, false);
    if (!dictionary) return nullptr;
    // With a key that repeats, the later value replaces the earlier one, and the first key object
    // is the one kept.
    for (CFIndex i = 0; i < numValues; ++i) {
        if (!dictionary->put(keys[i], values[i], true, true)) {
            CFRelease(dictionary);
            return nullptr;
        }
    }
    return dictionary;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    __CFDictionary* dictionary = asDictionary(theDict);
    if (!dictionary) return nullptr;
    // An immutable dictionary cannot change, so the copy is the same object retained again.
    if (!dictionary->isMutable) return CFDictionaryRef(CFRetain(theDict));
    return copy(dictionary, false);
}

// The capacity is ignored; the table grows as entries are added.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    return make(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex,
                                                     CFDictionaryRef theDict) {
    __CFDictionary* dictionary = asDictionary(theDict);
    return dictionary ? copy(dictionary, true) : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    __CFDictionary* dictionary = asDictionary(theDict);
    return dictionary ? CFIndex(dictionary->table.size()) : 0;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
}

// A linear scan over all entries using the value callback; with no callback, values are compared
// by pointer.
Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    __CFDictionary* dictionary = asDictionary(theDict);
    if (!dictionary) return false;
    for (const auto& entry : dictionary->table) {
        if (dictionary->valuesEqual(entry.second, value)) return true;
    }
    return false;
}

// nullptr here means either that the key is missing or that a null value is stored;
// CFDictionaryGetValueIfPresent tells the two apart.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const void* value = nullptr;
    return CFDictionaryGetValueIfPresent(theDict, key, &value) ? value : nullptr;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key,
                                      const void** value) {
    __CFDictionary* dictionary = asDictionary(theDict);
    if (!dictionary) return false;
    auto it = dictionary->table.find(key);
    if (it == dictionary->table.end()) return false;
    if (value) *value = it->second;
    return true;
}

// Each non-null array needs room for CFDictionaryGetCount entries. Both arrays are filled in one
// pass, so keys[i] pairs with values[i].
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    __CFDictionary* dictionary = asDictionary(theDict);
    if (!dictionary) return;
    size_t i = 0;
    for (const auto& [key, value] : dictionary->table) {
        if (keys) keys[i] = key;
        if (values) values[i] = value;
        ++i;
    }
}

// The applier runs inside the table's own iteration, so it must leave this dictionary unchanged.
void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void* context) {
    __CFDictionary* dictionary = asDictionary(theDict);
    if (!dictionary || !applier) return;
    for (const auto& [key, value] : dictionary->table)
        applier(key, value, context);
}

// The mutators return nothing: without memory for a new entry the dictionary stays as it was
// (no entry, nothing retained), which a caller sees through CFDictionaryContainsKey.
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (__CFDictionary* dictionary = asMutable(theDict))
        (void)dictionary->put(key, value, true, true);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (__CFDictionary* dictionary = asMutable(theDict))
        (void)dictionary->put(key, value, true, false);
}

// An absent key is left absent.
void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (__CFDictionary* dictionary = asMutable(theDict))
        (void)dictionary->put(key, value, false, true);
}

// The stored key is the one released, not the argument, because the stored one holds the retain.
// The entry is erased first, so the release callbacks run once it is no longer in the table.
void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    __CFDictionary* dictionary = asMutable(theDict);
    if (!dictionary) return;
    auto it = dictionary->table.find(key);
    if (it == dictionary->table.end()) return;
    const void* oldKey = it->first;
    const void* oldValue = it->second;
    dictionary->table.erase(it);
    dictionary->releaseValue(oldValue);
    dictionary->releaseKey(oldKey);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    __CFDictionary* dictionary = asMutable(theDict);
    if (!dictionary) return;
    // The entries are swapped into an empty table with the same hash and equality, so the release
    // callbacks find the dictionary already empty and each entry is released once.
    Table old(0, dictionary->table.hash_function(), dictionary->table.key_eq());
    old.swap(dictionary->table);
    for (auto& [key, value] : old) {
        dictionary->releaseValue(value);
        dictionary->releaseKey(key);
    }
}
