// SPDX-License-Identifier: Apache-2.0
// FSNewAlias, FSResolveAliasWithMountFlags, GetAliasInfo and the matching calls: alias records
// made from a file's identity and path, and the file (or its candidates) found again by path,
// then by identity and name.
#include <CarbonCore/Aliases.h>

#include "AliasRecord.h"
#include "FileIdentity.h"
#include "VolumeIdentity.h"
#include "VolumeMount.h"
#include "VolumeSearch.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <vector>

using namespace carboncore;

namespace {

constexpr AliasInfoType kLowestInfoIndex = asiZoneName;

// The names of path's components below mountPoint, the last first; nothing for the mount
// point itself.
std::vector<std::string> namesBelow(const std::string& path, const std::string& mountPoint) {
    std::string_view rest = path;
    bool under =
        mountPoint == "/" || (rest.starts_with(mountPoint) &&
                              (rest.size() == mountPoint.size() || rest[mountPoint.size()] == '/'));
    std::vector<std::string> names;
    if (!under) {
        // Not a plain prefix (dot components, a second mount of the volume): the long way.
        for (const auto& component : std::filesystem::path(path).lexically_relative(mountPoint))
            if (component != "." && !component.empty())
                names.insert(names.begin(), cutName(component.string()));
        return names;
    }
    rest.remove_prefix(mountPoint == "/" ? 0 : mountPoint.size());
    while (!rest.empty()) {
        size_t slash = rest.rfind('/');
        std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!name.empty() && name != ".") names.push_back(cutName(std::string(name)));
        rest.remove_suffix(slash == std::string_view::npos ? rest.size() : rest.size() - slash);
    }
    return names;
}

// Whether names are what namesBelow gives for path, told without making them.
bool namesAre(const std::vector<std::string>& names, const std::string& path,
              const std::string& mountPoint) {
    std::string_view rest = path;
    bool under =
        mountPoint == "/" || (rest.starts_with(mountPoint) &&
                              (rest.size() == mountPoint.size() || rest[mountPoint.size()] == '/'));
    if (!under) return names == namesBelow(path, mountPoint);
    rest.remove_prefix(mountPoint == "/" ? 0 : mountPoint.size());
    size_t index = 0;
    while (!rest.empty()) {
        size_t slash = rest.rfind('/');
        std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!name.empty() && name != ".") {
            if (index == names.size() || !cutNameIs(name, names[index])) return false;
            ++index;
        }
        rest.remove_suffix(slash == std::string_view::npos ? rest.size() : rest.size() - slash);
    }
    return index == names.size();
}

// The directory a relative path starts from: the starting point itself when it is a
// directory, else the directory it is in.
std::optional<std::string> startingDirectory(const FSRef* fromFile) {
    if (!fromFile) return std::nullopt;
    auto identity = decodeRef(fromFile);
    if (!identity) return std::nullopt;
    PathResult found = currentPath(*identity);
    if (found.error != noErr) return std::nullopt;
    return identity->isDirectory ? found.path : parentOf(found.path);
}

// The identities of a file and of its parent directory.
struct PathIdentities {
    FileIdentity target;
    FileIdentity parent;
};

// The record's fields for the file now at path on the volume mounted as mount, whose
// identities the caller found.
AliasFields fieldsForPath(const std::string& path, const PathIdentities& identities,
                          const linuxsys::MountEntry& mount, const linuxsys::MountTable* table,
                          const std::optional<std::string>& startDirectory) {
    AliasFields fields;
    encodeRef(identities.target, &fields.target);
    encodeRef(identities.parent, &fields.parent);
    VolumeIdentity volume = table ? identityOfMount(mount, *table) : identityOfMount(mount);
    fields.volumeUuid = std::move(volume.uuid);
    fields.volumeLabel = std::move(volume.label);
    fields.mountSource = std::move(volume.source);
    fields.fsType = std::move(volume.fsType);
    fields.mountPoint = std::move(volume.mountPoint);
    fields.path = path;
    if (startDirectory)
        fields.relativePath =
            std::filesystem::path(path).lexically_relative(*startDirectory).string();
    fields.names = namesBelow(path, mount.mountPoint);
    return fields;
}

// The identities at path and its parent, each looked up unless the caller knows it (checked
// against the path already): the known one is taken as it is. A negative errno when one
// cannot be looked up.
int identitiesAt(const std::string& path, const FileIdentity* knownTarget,
                 const FileIdentity* knownParent, PathIdentities& out) {
    if (knownTarget) {
        out.target = *knownTarget;
    } else {
        IdentityResult target = identityOfPath(path);
        if (target.error != 0) return target.error;
        out.target = std::move(target.identity);
    }
    if (knownParent) {
        out.parent = *knownParent;
    } else {
        IdentityResult parent = identityOfPath(parentOf(path));
        if (parent.error != 0) return parent.error;
        out.parent = std::move(parent.identity);
    }
    return 0;
}

// Whether the record already says all that fieldsForPath would say of the file at path (with
// its relative path kept), told without making the fields: the common case of a file where
// it was, on a volume where it was.
bool recordStillHolds(const AliasFields& recorded, const std::string& path,
                      const PathIdentities& identities, const linuxsys::MountEntry& mount,
                      const linuxsys::MountTable* table) {
    FSRef ref;
    encodeRef(identities.target, &ref);
    if (std::memcmp(&ref, &recorded.target, sizeof ref) != 0) return false;
    encodeRef(identities.parent, &ref);
    if (std::memcmp(&ref, &recorded.parent, sizeof ref) != 0) return false;
    if (path != recorded.path || mount.mountPoint != recorded.mountPoint) return false;
    VolumeIdentity volume = table ? identityOfMount(mount, *table) : identityOfMount(mount);
    if (volume.source != recorded.mountSource || volume.fsType != recorded.fsType ||
        volume.mountPoint != recorded.mountPoint)
        return false;
    // Without a UUID (a process that may not read the device) the recorded one is kept.
    if (!volume.uuid.empty() &&
        (volume.uuid != recorded.volumeUuid || volume.label != recorded.volumeLabel))
        return false;
    return namesAre(recorded.names, path, mount.mountPoint);
}

// path moved from the recorded mount point to the one the volume has now.
std::string onMountNow(const std::string& path, const std::string& recordedMount,
                       const std::string& mountNow) {
    if (recordedMount == mountNow) return path;
    auto inVolume = std::filesystem::path(path).lexically_relative(recordedMount);
    if (inVolume.empty() || *inVolume.begin() == "..") return path;
    return (std::filesystem::path(mountNow) / inVolume).lexically_normal().string();
}

bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// What a record names, on the volume as it is mounted now: the record's fields, the target's
// identity moved onto that mount, and the mount. paramErr for a record that cannot be read,
// nsvErr when its volume is not mounted.
struct Located {
    AliasFields recorded;
    FileIdentity identity;
    linuxsys::MountEntry mount;
    std::shared_ptr<const linuxsys::MountTable> table; // the one look at it for the whole call
};

VolumeIdentity recordedVolumeOf(const AliasFields& recorded) {
    return {recorded.volumeUuid, recorded.volumeLabel, recorded.mountSource, recorded.fsType,
            recorded.mountPoint};
}

OSErr locate(AliasHandle alias, unsigned long rules, Located& out) {
    auto recorded = readAliasRecord(reinterpret_cast<const uint8_t*>(*alias));
    if (!recorded) return paramErr;
    auto identity = decodeRef(&recorded->target);
    if (!identity) return paramErr;
    auto table = linuxsys::currentMountTable();
    std::optional<linuxsys::MountEntry> mount;
    if (table)
        mount =
            findVolume(*table, recordedVolumeOf(*recorded), identity->device, identity->mountId);
    if (!mount) {
        mount = mountRecordedVolume(rules, recordedVolumeOf(*recorded), identity->device,
                                    identity->mountId);
        if (mount) table = linuxsys::currentMountTable();
    }
    if (!mount) return nsvErr;
    identity->device = mount->device();
    identity->mountId = mount->id;
    out.recorded = std::move(*recorded);
    out.identity = *identity;
    out.mount = std::move(*mount);
    out.table = std::move(table);
    return noErr;
}

} // namespace

OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* inAlias) {
    if (!target || !inAlias) return paramErr;
    auto identity = decodeRef(target);
    if (!identity) return paramErr;
    if (fromFile && !decodeRef(fromFile)) return paramErr;
    PathResult found = currentPath(*identity);
    if (found.error != noErr) return found.error;
    auto mount = mountOf(identity->device, identity->mountId);
    if (!mount) return nsvErr;
    PathIdentities identities;
    if (int error = identitiesAt(found.path, nullptr, nullptr, identities))
        return statusOfErrno(error);
    AliasFields made =
        fieldsForPath(found.path, identities, *mount, nullptr, startingDirectory(fromFile));
    auto exact = writeAliasRecord(made, 0);
    if (!exact) return bdNamErr;
    auto record = writeAliasRecord(made, std::min(exact->size() + kAliasRoomToGrow, kAliasLargest));
    if (!record) return bdNamErr;
    Handle handle = NewHandle(static_cast<Size>(record->size()));
    if (!handle) return memFullErr;
    std::memcpy(*handle, record->data(), record->size());
    *inAlias = reinterpret_cast<AliasHandle>(handle);
    return noErr;
}

OSErr FSResolveAliasWithMountFlags(const FSRef* fromFile, AliasHandle alias, FSRef* target,
                                   Boolean* wasChanged, unsigned long mountFlags) {
    if (!alias || !*alias || !target || !wasChanged) return paramErr;
    *wasChanged = false;
    auto* bytes = reinterpret_cast<uint8_t*>(*alias);
    Located found;
    if (OSErr status = locate(alias, mountFlags, found)) return status;
    auto* recorded = &found.recorded;
    auto* identity = &found.identity;
    auto* mount = &found.mount;

    std::vector<std::string> byPath;
    auto startDirectory = startingDirectory(fromFile);
    if (startDirectory && !recorded->relativePath.empty())
        byPath.push_back((std::filesystem::path(*startDirectory) / recorded->relativePath)
                             .lexically_normal()
                             .string());
    byPath.push_back(onMountNow(recorded->path, recorded->mountPoint, mount->mountPoint));

    // The file at its recorded path is told by its handle alone (pathNamesIdentity): the
    // identity found there is the recorded one, and is not looked up again.
    std::optional<std::string> foundPath;
    bool recordedFileThere = false;
    for (const auto& path : byPath)
        if (pathNamesIdentity(path, *identity)) {
            foundPath = path;
            recordedFileThere = true;
            break;
        }
    if (!foundPath) {
        // The search for the identity starts where the file was last seen.
        if (!rememberedPath(identity->device, identity->inode))
            rememberPath(identity->device, identity->inode, byPath.back());
        PathResult moved = currentPath(*identity);
        if (moved.error == noErr) {
            foundPath = moved.path;
            recordedFileThere = true;
        } else if (moved.error != fnfErr) {
            return moved.error;
        }
    }
    if (!foundPath) {
        // The recorded file is gone: a file now at its path stands in for it (a document
        // saved by writing a new file and renaming it over the old one).
        for (const auto& path : byPath)
            if (exists(path)) {
                foundPath = path;
                break;
            }
    }
    if (!foundPath) return fnfErr;

    // The recorded parent, on the volume as mounted now, is checked like the target.
    auto recordedParent = decodeRef(&recorded->parent);
    if (recordedParent) {
        recordedParent->device = identity->device;
        recordedParent->mountId = identity->mountId;
        if (!pathNamesIdentity(parentOf(*foundPath), *recordedParent)) recordedParent.reset();
    }
    PathIdentities identities;
    if (int error = identitiesAt(*foundPath, recordedFileThere ? identity : nullptr,
                                 recordedParent ? &*recordedParent : nullptr, identities))
        return statusOfErrno(error);
    if (!startDirectory &&
        recordStillHolds(*recorded, *foundPath, identities, *mount, found.table.get())) {
        encodeRef(identities.target, target);
        rememberPath(identities.target.device, identities.target.inode, *foundPath);
        return noErr;
    }
    AliasFields now =
        fieldsForPath(*foundPath, identities, *mount, found.table.get(), startDirectory);
    now.userType = recorded->userType;
    if (now.volumeUuid.empty() &&
        sameVolume(recordedVolumeOf(*recorded), {{}, {}, now.mountSource, now.fsType, {}})) {
        // A process that may not read the device keeps what one that could recorded.
        now.volumeUuid = recorded->volumeUuid;
        now.volumeLabel = recorded->volumeLabel;
    }
    if (!startDirectory) now.relativePath = recorded->relativePath;
    if (!(now == *recorded)) {
        size_t size = aliasSizeOf(bytes);
        auto rewritten = writeAliasRecord(now, size);
        if (rewritten && rewritten->size() == size) {
            std::memcpy(bytes, rewritten->data(), size);
            *wasChanged = true;
        }
    }
    encodeRef(identities.target, target);
    rememberPath(identities.target.device, identities.target.inode, *foundPath);
    return noErr;
}

OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged) {
    return FSResolveAliasWithMountFlags(fromFile, alias, target, wasChanged, 0);
}

OSErr GetAliasInfo(AliasHandle alias, AliasInfoType index, Str63 theString) {
    if (!alias || !*alias || !theString || index < kLowestInfoIndex) return paramErr;
    auto recorded = readAliasRecord(reinterpret_cast<const uint8_t*>(*alias));
    if (!recorded) return paramErr;
    std::string text;
    switch (index) {
    case asiZoneName:
        break;
    case asiServerName:
        if (linuxsys::isNetworkFileSystem(recorded->fsType))
            text = recorded->mountSource.substr(0, recorded->mountSource.find(':'));
        break;
    case asiVolumeName:
        if (!recorded->volumeLabel.empty())
            text = recorded->volumeLabel;
        else if (recorded->mountPoint == "/")
            text = "/";
        else
            text = std::filesystem::path(recorded->mountPoint).filename().string();
        break;
    default:
        if (static_cast<size_t>(index) < recorded->names.size()) text = recorded->names[index];
        break;
    }
    text = cutName(text);
    theString[0] = static_cast<unsigned char>(text.size());
    std::memcpy(theString + 1, text.data(), text.size());
    return noErr;
}

namespace {

// The candidates of one matching call, each file once, through the caller's filter into the
// caller's array.
class CandidateList {
  public:
    using Store = std::function<void(short index, const CInfoPBRec& info)>;
    CandidateList(short room, AliasFilterUPP filter, void* data, Store store)
        : room_(room), filter_(filter), data_(data), store_(std::move(store)) {}

    // Offers the file at path; false once no more are wanted (full, or the filter quit).
    bool offer(const std::string& path) {
        if (done()) return false;
        IdentityResult found = identityOfPath(path);
        if (found.error != 0) return true;
        auto key = std::make_pair(found.identity.device, found.identity.inode);
        if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return true;
        seen_.push_back(key);
        CInfoPBRec info{};
        encodeRef(found.identity, &info.ref);
        if (FSGetCatalogInfo(&info.ref, kFSCatInfoNone, nullptr, nullptr, &info.fileSpec,
                             nullptr) != noErr)
            return true;
        info.path = path.c_str();
        Boolean quit = false;
        bool drop = filter_ && filter_(&info, &quit, static_cast<Ptr>(data_));
        if (!drop) store_(stored_++, info);
        quit_ = quit;
        return !done();
    }
    bool done() const { return quit_ || stored_ >= room_; }
    short stored() const { return stored_; }

  private:
    short room_;
    AliasFilterUPP filter_;
    void* data_;
    Store store_;
    std::vector<std::pair<uint64_t, uint64_t>> seen_;
    short stored_ = 0;
    bool quit_ = false;
};

OSErr matchAlias(const FSRef* fromFile, unsigned long rulesMask, AliasHandle alias,
                 short* aliasCount, Boolean* needsUpdate, AliasFilterUPP filter, void* data,
                 const CandidateList::Store& store) {
    short room = *aliasCount;
    *aliasCount = 0;
    if (needsUpdate) *needsUpdate = false;
    if (room <= 0 || !alias || !*alias) return paramErr;
    CandidateList candidates(room, filter, data, store);
    auto offer = [&candidates](const std::string& path) { return candidates.offer(path); };
    Located found;
    if (OSErr status = locate(alias, rulesMask, found)) {
        if (status != nsvErr || !(rulesMask & kARMMultVols)) return status;
        // The recorded volume is not mounted: the other volumes may still hold the file.
        auto recorded = readAliasRecord(reinterpret_cast<const uint8_t*>(*alias));
        if (recorded) offerOnOtherVolumes(*recorded, rulesMask, std::nullopt, offer);
        *aliasCount = candidates.stored();
        return candidates.stored() > 0 ? OSErr{noErr} : OSErr{nsvErr};
    }
    auto* recorded = &found.recorded;
    auto* identity = &found.identity;
    auto* mount = &found.mount;

    std::string absolute = onMountNow(recorded->path, recorded->mountPoint, mount->mountPoint);
    std::optional<std::string> relative;
    auto startDirectory = startingDirectory(fromFile);
    if (startDirectory && !recorded->relativePath.empty())
        relative = (std::filesystem::path(*startDirectory) / recorded->relativePath)
                       .lexically_normal()
                       .string();
    std::vector<std::string> byPath;
    if (relative && (rulesMask & kARMSearchRelFirst)) byPath.push_back(*relative);
    byPath.push_back(absolute);
    if (relative && !(rulesMask & kARMSearchRelFirst)) byPath.push_back(*relative);
    for (const auto& path : byPath)
        if (exists(path)) candidates.offer(path);

    if (!pathNamesIdentity(absolute, *identity)) {
        if (!rememberedPath(identity->device, identity->inode))
            rememberPath(identity->device, identity->inode, absolute);
        PathResult moved = currentPath(*identity);
        if (moved.error == noErr) {
            if (needsUpdate) *needsUpdate = true;
            candidates.offer(moved.path);
        }
    }

    if ((rulesMask & (kARMSearch | kARMSearchMore)) && !recorded->names.empty() &&
        !candidates.done()) {
        std::string parent = parentOf(absolute);
        if (!exists(parent)) {
            auto parentIdentity = decodeRef(&recorded->parent);
            PathResult now;
            if (parentIdentity) {
                parentIdentity->device = identity->device;
                parentIdentity->mountId = identity->mountId;
                now = currentPath(*parentIdentity);
            }
            parent = parentIdentity && now.error == noErr ? now.path : mount->mountPoint;
        }
        const std::string& name = recorded->names.front();
        std::string top = (rulesMask & kARMSearchMore) ? mount->mountPoint : parent;
        // Every entry is looked at: the test never accepts, it offers the ones of that name.
        searchVolume(
            {parent, top, identity->device},
            [&](const std::string& dir, const linuxsys::DirectoryEntryView& entry) {
                if (candidates.done()) return true;
                if (cutNameIs(entry.name, name)) candidates.offer(joinPath(dir, entry.name));
                return false;
            },
            searchDeadline());
    }
    if ((rulesMask & kARMMultVols) && !candidates.done())
        offerOnOtherVolumes(*recorded, rulesMask, mount->device(), offer);
    *aliasCount = candidates.stored();
    return candidates.stored() > 0 ? OSErr{noErr} : OSErr{fnfErr};
}

} // namespace

OSErr FSMatchAlias(const FSRef* fromFile, unsigned long rulesMask, AliasHandle alias,
                   short* aliasCount, FSRef* aliasList, Boolean* needsUpdate,
                   AliasFilterUPP aliasFilter, void* yourDataPtr) {
    if (!aliasCount) return paramErr;
    if (!aliasList) {
        *aliasCount = 0;
        return paramErr;
    }
    if (fromFile && !decodeRef(fromFile)) {
        *aliasCount = 0;
        return paramErr;
    }
    return matchAlias(
        fromFile, rulesMask, alias, aliasCount, needsUpdate, aliasFilter, yourDataPtr,
        [aliasList](short index, const CInfoPBRec& info) { aliasList[index] = info.ref; });
}

OSErr MatchAlias(const FSSpec* fromFile, unsigned long rulesMask, AliasHandle alias,
                 short* aliasCount, FSSpecArrayPtr aliasList, Boolean* needsUpdate,
                 AliasFilterUPP aliasFilter, void* yourDataPtr) {
    if (!aliasCount) return paramErr;
    if (!aliasList) {
        *aliasCount = 0;
        return paramErr;
    }
    FSRef start{};
    if (fromFile) {
        OSErr made = FSpMakeFSRef(fromFile, &start);
        if (made != noErr) {
            *aliasCount = 0;
            return made;
        }
    }
    return matchAlias(fromFile ? &start : nullptr, rulesMask, alias, aliasCount, needsUpdate,
                      aliasFilter, yourDataPtr, [aliasList](short index, const CInfoPBRec& info) {
                          aliasList[index] = info.fileSpec;
                      });
}
