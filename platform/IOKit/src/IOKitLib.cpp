// SPDX-License-Identifier: Apache-2.0
// The registry calls: port names for entries and iterators over the sysfs device tree.
#include "registry_objects.h"

#include <CoreFoundation/CFRef.h>
#include <IOKit/IOKitLib.h>
#include <Linux/Utf8.h>

#include <cstring>

using cf::CFRef;
using iokit::Iterator;
using iokit::MasterPort;
using iokit::RegistryEntry;
namespace sysfs = iokit::sysfs;

namespace {

// Makes a T and gives it a new port name in the calling task. An allocation failure becomes
// IO_OBJECT_NULL, which every caller here turns into kIOReturnNoMemory or a null result; other
// exceptions are not caught here.
template <class T, class... Args> io_object_t name(Args&&... args) {
    try {
        return mach::insertName(std::make_shared<T>(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
        return IO_OBJECT_NULL;
    }
}

// The RegistryEntry behind a port name, or null when the name does not name one.
std::shared_ptr<RegistryEntry> entryOf(io_object_t object) {
    return mach::lookup<RegistryEntry>(object);
}

// kIOMasterPortDefault is accepted without a lookup; any other name must be one that IOMasterPort
// made and that is still alive.
bool validMaster(mach_port_t masterPort) {
    return masterPort == kIOMasterPortDefault || mach::lookup<MasterPort>(masterPort);
}

// Only the service plane exists here. A null plane is refused, so a call that allows null must
// check for it first, as IORegistryEntryGetNameInPlane does.
bool knownPlane(const char* plane) {
    return plane && std::strcmp(plane, kIOServicePlane) == 0;
}

// *iterator is written only on success, so on failure the caller's variable keeps what it held.
kern_return_t iterate(std::vector<sysfs::Location> entries, io_iterator_t* iterator) {
    io_iterator_t made = name<Iterator>(std::move(entries));
    if (!made) return kIOReturnNoMemory;
    *iterator = made;
    return kIOReturnSuccess;
}

// Children when below, else a list of at most one parent. An entry without a parent gives an empty
// list.
std::vector<sysfs::Location> related(const sysfs::Location& at, bool below) {
    if (below) return sysfs::children(at);
    std::optional<sysfs::Location> up = sysfs::parent(at);
    return up ? std::vector{*up} : std::vector<sysfs::Location>{};
}

// Shared by the child and parent iterator calls. A null out-pointer, an unknown entry or an
// unknown plane give kIOReturnBadArgument; an empty relation still succeeds, with an iterator that
// yields nothing at once.
kern_return_t relatedIterator(io_registry_entry_t entry, const char* plane, bool below,
                              io_iterator_t* iterator) {
    if (!iterator) return kIOReturnBadArgument;
    auto at = entryOf(entry);
    if (!at || !knownPlane(plane)) return kIOReturnBadArgument;
    try {
        return iterate(related(at->location, below), iterator);
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
}

// Unlike relatedIterator, an empty relation here is kIOReturnNoDevice. With several children only
// the first one that sysfs::children lists is returned, and the caller owns the new name.
kern_return_t relatedEntry(io_registry_entry_t entry, const char* plane, bool below,
                           io_registry_entry_t* result) {
    if (!result) return kIOReturnBadArgument;
    auto at = entryOf(entry);
    if (!at || !knownPlane(plane)) return kIOReturnBadArgument;
    try {
        std::vector<sysfs::Location> found = related(at->location, below);
        if (found.empty()) return kIOReturnNoDevice;
        io_registry_entry_t made = name<RegistryEntry>(found.front());
        if (!made) return kIOReturnNoMemory;
        *result = made;
        return kIOReturnSuccess;
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
}

// The string value of a key in a dictionary, as UTF-8.
std::optional<std::string> stringValue(CFDictionaryRef dict, const char* key) {
    auto cfKey =
        CFRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    const void* value = nullptr;
    if (!cfKey || !CFDictionaryGetValueIfPresent(dict, cfKey.get(), &value)) return std::nullopt;
    // When the conversion gives nothing, the result is a one-character string holding NUL rather
    // than nullopt, so the key still counts as present and matches() still takes the BSD-name path
    // or the class test for it.
    return _CFStringCopyUTF8String(static_cast<CFStringRef>(value)).value_or(std::string(1, '\0'));
}

// IOService and IORegistryEntry are taken as base classes of every entry; any other class must
// equal the entry's own class exactly, with no inheritance beyond that. So
// IOObjectConformsTo(entry, "IOService") is true for each entry.
bool conforms(const sysfs::Location& at, const std::string& cls) {
    return cls == "IOService" || cls == "IORegistryEntry" || sysfs::className(at) == cls;
}

// Does the entry have every property of the dictionary but the provider class?
bool propertiesMatch(const sysfs::Location& at, CFDictionaryRef matching) {
    CFIndex count = CFDictionaryGetCount(matching);
    std::vector<const void*> keys(count), values(count);
    CFDictionaryGetKeysAndValues(matching, keys.data(), values.data());
    CFRef<CFMutableDictionaryRef> properties;
    bool all = true;
    // The loop stops at the first property that differs.
    for (CFIndex i = 0; i < count && all; ++i) {
        if (CFEqual(keys[i], CFSTR(kIOProviderClassKey))) continue;
        // The entry's properties are read once, and only when a key other than the provider class
        // is asked for; a dictionary holding only a class never reads them. A failed read makes
        // the match false.
        if (!properties) properties.reset(sysfs::createProperties(at));
        all = properties && CFEqual(CFDictionaryGetValue(properties.get(), keys[i]), values[i]);
    }
    return all;
}

// A BSD name narrows the candidates to the one block device it names (none when unknown);
// otherwise every entry under the root is a candidate, and no root means none. The BSD name stays
// among the compared properties, so the entry's own properties must hold an equal name.
std::vector<sysfs::Location> matches(CFDictionaryRef matching) {
    std::optional<std::string> cls = stringValue(matching, kIOProviderClassKey);
    std::vector<sysfs::Location> candidates;
    if (std::optional<std::string> bsdName = stringValue(matching, kIOBSDNameKey)) {
        // Only block devices have BSD names: look the one up instead of walking the tree.
        if (auto device = sysfs::blockDevice(*bsdName)) candidates.push_back(*device);
    } else if (auto root = sysfs::rootLocation()) {
        candidates = sysfs::allEntries(*root);
    }
    std::vector<sysfs::Location> found;
    for (const auto& at : candidates) {
        // With no class key, every candidate passes the class test.
        if ((!cls || conforms(at, *cls)) && propertiesMatch(at, matching)) found.push_back(at);
    }
    return found;
}

// The CFType callbacks make the dictionary retain the keys and values set into it, so callers may
// release their own references afterwards.
CFMutableDictionaryRef matchingDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

// Only MACH_PORT_NULL is taken as bootstrap port. When sysfs has no root the call fails with
// kIOReturnNoDevice and makes no name.
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort) {
    if (!masterPort || bootstrapPort != MACH_PORT_NULL) return kIOReturnBadArgument;
    if (!sysfs::rootLocation()) return kIOReturnNoDevice;
    mach_port_t made = name<MasterPort>();
    if (!made) return kIOReturnNoMemory;
    *masterPort = made;
    return kIOReturnSuccess;
}

// Master ports may be released here, though IOObjectRetain refuses them. Each release drops one
// reference to the name.
kern_return_t IOObjectRelease(io_object_t object) {
    if (!mach::lookup<RegistryEntry>(object) && !mach::lookup<Iterator>(object) &&
        !mach::lookup<MasterPort>(object))
        return kIOReturnBadArgument;
    return mach::addReferences(object, -1);
}

kern_return_t IOObjectRetain(io_object_t object) {
    if (!mach::lookup<RegistryEntry>(object) && !mach::lookup<Iterator>(object))
        return kIOReturnBadArgument;
    return mach::addReferences(object, 1);
}

// Entries report their class from sysfs and iterators the fixed "IOIterator"; master ports and
// other names are refused. copyUtf8 cuts the text to fit io_name_t.
kern_return_t IOObjectGetClass(io_object_t object, io_name_t className) {
    if (!className) return kIOReturnBadArgument;
    if (auto entry = entryOf(object)) {
        linuxsys::copyUtf8(className, sizeof(io_name_t), sysfs::className(entry->location));
        return kIOReturnSuccess;
    }
    if (mach::lookup<Iterator>(object)) {
        linuxsys::copyUtf8(className, sizeof(io_name_t), "IOIterator");
        return kIOReturnSuccess;
    }
    return kIOReturnBadArgument;
}

boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className) {
    auto entry = entryOf(object);
    return entry && className && conforms(entry->location, className);
}

// A name equals itself when it names any live object. Two different names are equal only when both
// are registry entries at the same location, which happens often, since each IOIteratorNext makes
// a fresh name for an entry.
boolean_t IOObjectIsEqualTo(io_object_t object, io_object_t anObject) {
    if (object == anObject) return mach::lookupName(object) != nullptr;
    auto a = entryOf(object);
    auto b = entryOf(anObject);
    return a && b && a->location == b->location;
}

// Each entry returned is a new name that the caller must release. The end of the list, an unknown
// iterator and an allocation failure all give IO_OBJECT_NULL, so a caller cannot tell them apart.
io_object_t IOIteratorNext(io_iterator_t iterator) {
    auto it = mach::lookup<Iterator>(iterator);
    if (!it) return IO_OBJECT_NULL;
    std::optional<sysfs::Location> next = it->next();
    return next ? name<RegistryEntry>(*next) : IO_OBJECT_NULL;
}

// An unknown name is ignored, since the call has no result to report it with.
void IOIteratorReset(io_iterator_t iterator) {
    if (auto it = mach::lookup<Iterator>(iterator)) it->reset();
}

boolean_t IOIteratorIsValid(io_iterator_t iterator) {
    return mach::lookup<Iterator>(iterator) != nullptr;
}

// Each call makes a new name for the root, which the caller releases.
io_registry_entry_t IORegistryGetRootEntry(mach_port_t masterPort) {
    if (!validMaster(masterPort)) return IO_OBJECT_NULL;
    std::optional<sysfs::Location> root = sysfs::rootLocation();
    return root ? name<RegistryEntry>(*root) : IO_OBJECT_NULL;
}

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name) {
    auto at = entryOf(entry);
    if (!at || !name) return kIOReturnBadArgument;
    linuxsys::copyUtf8(name, sizeof(io_name_t), sysfs::name(at->location));
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetNameInPlane(io_registry_entry_t entry, const io_name_t plane,
                                            io_name_t name) {
    if (plane && !knownPlane(plane)) return kIOReturnBadArgument;
    return IORegistryEntryGetName(entry, name);
}

// The path joins the plane's name, ":/" and the entry's location relative to the root. A text of
// 512 bytes or more is refused with kIOReturnNoResources instead of being cut, since the NUL needs
// room: 511 bytes still fit.
kern_return_t IORegistryEntryGetPath(io_registry_entry_t entry, const io_name_t plane,
                                     io_string_t path) {
    auto at = entryOf(entry);
    if (!at || !path || !knownPlane(plane)) return kIOReturnBadArgument;
    std::string text = std::string(kIOServicePlane) + ":/" + at->location.relative;
    if (text.size() >= sizeof(io_string_t)) return kIOReturnNoResources;
    linuxsys::copyUtf8(path, sizeof(io_string_t), text);
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator) {
    return relatedIterator(entry, plane, true, iterator);
}

kern_return_t IORegistryEntryGetChildEntry(io_registry_entry_t entry, const io_name_t plane,
                                           io_registry_entry_t* child) {
    return relatedEntry(entry, plane, true, child);
}

kern_return_t IORegistryEntryGetParentIterator(io_registry_entry_t entry, const io_name_t plane,
                                               io_iterator_t* iterator) {
    return relatedIterator(entry, plane, false, iterator);
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent) {
    return relatedEntry(entry, plane, false, parent);
}

// The allocator and options are ignored. The caller owns the new dictionary.
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFMutableDictionaryRef* properties, CFAllocatorRef,
                                                IOOptionBits) {
    auto at = entryOf(entry);
    if (!at || !properties) return kIOReturnBadArgument;
    CFMutableDictionaryRef made = sysfs::createProperties(at->location);
    if (!made) return kIOReturnNoMemory;
    *properties = made;
    return kIOReturnSuccess;
}

// Reads every property of the entry to return one. The value is retained for the caller before the
// dictionary is released on return.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options) {
    CFMutableDictionaryRef made = nullptr;
    if (!key || IORegistryEntryCreateCFProperties(entry, &made, allocator, options) != 0)
        return nullptr;
    auto properties = CFRef<CFMutableDictionaryRef>::adopt(made);
    return CFRetain(CFDictionaryGetValue(properties.get(), key));
}

// The class name is kept as a retained CFString under kIOProviderClassKey; a name that cannot be
// read as UTF-8 gives null.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (!name) return nullptr;
    auto cls =
        CFRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
    if (!cls) return nullptr;
    CFMutableDictionaryRef dict = matchingDictionary();
    if (dict) CFDictionarySetValue(dict, CFSTR(kIOProviderClassKey), cls.get());
    return dict;
}

// The third argument is ignored. The dictionary pairs the name with the media class, so matches()
// looks the name up among block devices and the entry found must also conform to kIOMediaClass.
CFMutableDictionaryRef IOBSDNameMatching(mach_port_t masterPort, uint32_t, const char* bsdName) {
    if (!bsdName || !validMaster(masterPort)) return nullptr;
    auto name = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, bsdName, kCFStringEncodingUTF8));
    if (!name) return nullptr;
    CFMutableDictionaryRef dict = IOServiceMatching(kIOMediaClass);
    if (dict) CFDictionarySetValue(dict, CFSTR(kIOBSDNameKey), name.get());
    return dict;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    // The dictionary is ours from here on, whatever happens.
    auto consumed = CFRef<CFDictionaryRef>::adopt(matching);
    // The dictionary is released through consumed even on these early returns.
    if (!existing || !matching || CFGetTypeID(matching) != CFDictionaryGetTypeID() ||
        !validMaster(masterPort))
        return kIOReturnBadArgument;
    try {
        // Every entry that matches is found before the call returns; the iterator only walks that
        // list.
        return iterate(matches(matching), existing);
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
}

// Takes ownership of the dictionary, as the plural call does. Only the first match is kept; the
// iterator and any further matches are released, and no match gives IO_OBJECT_NULL.
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(masterPort, matching, &iterator) != kIOReturnSuccess)
        return IO_OBJECT_NULL;
    io_service_t first = IOIteratorNext(iterator);
    IOObjectRelease(iterator);
    return first;
}
