// SPDX-License-Identifier: Apache-2.0
// Alias records, alias matching and the Carbon application event loop. Alias images cross as
// the record's own bytes; an image is handed to the platform in place, and only when it holds
// the header and the whole record its aliasSize gives. Matching fills the caller's array of
// holders: at most 32767 of them (the platform's count is 16 bits), null elements skipped. The loop
// holds the calling Java thread for as long as it runs; the library installs nothing for it and
// keeps no state.
#include "ByteImages.h"
#include "JNIFrame.h"

#include <Carbon/Carbon.h>
#include <CarbonCore/Aliases.h>
#include <jni.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <optional>
#include <vector>

namespace {

constexpr const char* kRefField = "refBytes";
constexpr const char* kAliasField = "aliasBytes";
constexpr const char* kSpecField = "fsSpecBytes";
constexpr jsize kRefLength = sizeof(FSRef);
constexpr jsize kSpecLength = sizeof(FSSpec);
constexpr jni::SelfSized kAliasImage{kAliasHeaderSize, offsetof(AliasRecord, aliasSize)};
static_assert(kRefLength == 80 && kSpecLength == 70 && kAliasHeaderSize == 6);

// The most candidates one matching call can hold: its count is a signed 16-bit number.
constexpr jsize kMostCandidates = 32767;

// The result of a native that refuses a reference image by its length.
constexpr jint kUnreadableRef = -1;

// The starting point's image, when one is given; an unreadable one is refused by the caller.
struct StartingPoint {
    std::optional<jni::ImageIn> image;
    bool readable() const { return !image || *image; }
    const FSRef* ref() const { return image ? image->record<FSRef>() : nullptr; }
};

void readStartingPoint(JNIEnv* env, jobject fromFileRef, StartingPoint& start) {
    if (fromFileRef) start.image.emplace(env, fromFileRef, kRefField, kRefLength);
}

// The filter handed to the platform with every matching call: it keeps every candidate.
Boolean MyAliasFilterCallback(CInfoPBPtr, Boolean*, Ptr) {
    return false;
}

// The number of candidates asked for: the result array's length, at most kMostCandidates.
short candidateRoom(JNIEnv* env, jobjectArray list) {
    if (!list) return 0;
    return static_cast<short>(std::min(env->GetArrayLength(list), kMostCandidates));
}

// The FSSpec's fields into the holder: its image, and its volume, directory and name (the name
// only when not empty). False when the holder lacks one of them or an array or string cannot
// be made; nothing is left pending.
bool storeSpec(JNIEnv* env, jobject holder, const FSSpec& fileSpec) {
    bool stored = jni::storeImage(env, holder, kSpecField, &fileSpec, kSpecLength);
    if (jfieldID id = jni::holderField(env, holder, "vRefNum", "S"))
        env->SetShortField(holder, id, fileSpec.vRefNum);
    else
        stored = false;
    if (jfieldID id = jni::holderField(env, holder, "parID", "I"))
        env->SetIntField(holder, id, fileSpec.parID);
    else
        stored = false;
    char name[255];
    p2cstrcpy(name, fileSpec.name);
    if (name[0] == '\0') return stored;
    jfieldID id = jni::holderField(env, holder, "name", "Ljava/lang/String;");
    if (!id) return false;
    jni::LocalString text(env, name);
    if (!text.get()) {
        env->ExceptionClear();
        return false;
    }
    env->SetObjectField(holder, id, text);
    return stored;
}

bool storeRef(JNIEnv* env, jobject holder, const FSRef& ref) {
    return jni::storeImage(env, holder, kRefField, &ref, kRefLength);
}

// Writes the first count elements of list from the candidates, skipping null elements. False
// when an element could not be written in full.
template <typename Record, typename Store>
bool storeCandidates(JNIEnv* env, jobjectArray list, const std::vector<Record>& candidates,
                     short count, Store store) {
    bool stored = true;
    for (short i = 0; i < count; ++i) {
        jobject holder = env->GetObjectArrayElement(list, i);
        if (!holder) continue;
        if (!store(env, holder, candidates[i])) stored = false;
        env->DeleteLocalRef(holder);
    }
    return stored;
}

// The status of a matching native: the platform's, or paramErr in place of success when an
// element could not be written.
jint matchStatus(OSErr status, bool stored) {
    return status == noErr && !stored ? jint{paramErr} : jint{status};
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_FSNewAlias(
    JNIEnv* env, jobject, jobject fromFileRef, jobject targetRef, jobject alias) {
    StartingPoint start;
    readStartingPoint(env, fromFileRef, start);
    if (!start.readable()) return kUnreadableRef;
    jni::ImageIn target(env, targetRef, kRefField, kRefLength);
    if (!target) return kUnreadableRef;
    if (!jni::imageField(env, alias, kAliasField)) return paramErr;
    AliasHandle made = nullptr;
    OSErr status = FSNewAlias(start.ref(), target.record<FSRef>(), &made);
    if (start.image) start.image->release();
    target.release();
    if (status < 0) return status;
    // The record's own length, not its block's, is the image's.
    jsize length = (*made)->aliasSize;
    bool stored = jni::storeImage(env, alias, kAliasField, *made, length);
    DisposeHandle(reinterpret_cast<Handle>(made));
    return stored ? jint{noErr} : jint{memFullErr};
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_FSResolveAliasWithMountFlags(
    JNIEnv* env, jobject, jobject fromFileRef, jobject resolveAlias, jobject toRef,
    jint mountFlags) {
    StartingPoint start;
    readStartingPoint(env, fromFileRef, start);
    if (!start.readable()) return kUnreadableRef;
    jni::ImageIn image(env, resolveAlias, kAliasField, kAliasImage);
    if (!image) return paramErr;
    // Looked up once: the same field receives the target.
    jfieldID toRefField = jni::imageField(env, toRef, kRefField);
    if (!toRefField) return paramErr;
    AliasPtr record = image.record<AliasRecord>();
    FSRef target;
    Boolean wasChanged = false;
    OSErr status = FSResolveAliasWithMountFlags(start.ref(), &record, &target, &wasChanged,
                                                static_cast<UInt32>(mountFlags));
    if (start.image) start.image->release();
    image.release();
    if (status < 0) return status;
    if (!jni::storeImage(env, toRef, toRefField, &target, kRefLength)) return memFullErr;
    return wasChanged ? 1 : 0;
}

JNIEXPORT jstring JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_GetAliasInfo(
    JNIEnv* env, jobject, jobject resolveAlias, jint fieldToRead) {
    jni::ImageIn image(env, resolveAlias, kAliasField, kAliasImage);
    if (!image) return nullptr;
    AliasPtr record = image.record<AliasRecord>();
    Str63 text;
    OSErr status = GetAliasInfo(&record, static_cast<AliasInfoType>(fieldToRead & 0xffff), text);
    image.release();
    if (status != noErr) return nullptr;
    return jni::newString(env, p2cstrcpy(reinterpret_cast<char*>(text), text));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_MatchAlias(
    JNIEnv* env, jobject, jobject fromFileFSSpec, jint rulesMask, jobject resolveAlias,
    jobjectArray resolvedList) {
    std::optional<jni::ImageIn> start;
    if (fromFileFSSpec) {
        start.emplace(env, fromFileFSSpec, kSpecField, kSpecLength);
        if (!*start) return kUnreadableRef;
    }
    jni::ImageIn image(env, resolveAlias, kAliasField, kAliasImage);
    if (!image) return paramErr;
    AliasPtr record = image.record<AliasRecord>();
    short count = candidateRoom(env, resolvedList);
    std::vector<FSSpec> candidates(count);
    Boolean needsUpdate = false;
    OSErr status = MatchAlias(start ? start->record<FSSpec>() : nullptr,
                              static_cast<UInt32>(rulesMask), &record, &count, candidates.data(),
                              &needsUpdate, MyAliasFilterCallback, nullptr);
    assert(count >= 0 && static_cast<size_t>(count) <= candidates.size());
    bool stored = storeCandidates(env, resolvedList, candidates, count, storeSpec);
    image.release();
    if (start) start->release();
    return matchStatus(status, stored);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_FSMatchAlias(
    JNIEnv* env, jobject, jobject fromFileRef, jint rulesMask, jobject resolveAlias,
    jobjectArray resolvedFSRefs) {
    StartingPoint start;
    readStartingPoint(env, fromFileRef, start);
    if (!start.readable()) return kUnreadableRef;
    jni::ImageIn image(env, resolveAlias, kAliasField, kAliasImage);
    if (!image) return paramErr;
    AliasPtr record = image.record<AliasRecord>();
    short count = candidateRoom(env, resolvedFSRefs);
    std::vector<FSRef> candidates(count);
    Boolean wasChanged = false;
    OSErr status = FSMatchAlias(start.ref(), static_cast<UInt32>(rulesMask), &record, &count,
                                candidates.data(), &wasChanged, MyAliasFilterCallback, nullptr);
    assert(count >= 0 && static_cast<size_t>(count) <= candidates.size());
    bool stored = storeCandidates(env, resolvedFSRefs, candidates, count, storeRef);
    if (start.image) start.image->release();
    image.release();
    return matchStatus(status, stored);
}

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_runCarbonEventLoop(JNIEnv*,
                                                                                        jobject) {
    RunApplicationEventLoop();
}

} // extern "C"
