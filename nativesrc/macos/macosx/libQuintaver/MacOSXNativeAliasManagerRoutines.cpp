// Alias records and the Carbon application event loop. Alias images cross as the record's
// own bytes; an image is handed to the platform in place, and only when it holds the header
// and the whole record its aliasSize gives. The loop holds the calling Java thread for as long
// as it runs; the library installs nothing for it and keeps no state.
#include "ByteImages.h"
#include "JNIFrame.h"

#include <Carbon/Carbon.h>
#include <CarbonCore/Aliases.h>
#include <jni.h>

#include <cstddef>
#include <optional>

namespace {

constexpr const char* kRefField = "refBytes";
constexpr const char* kAliasField = "aliasBytes";
constexpr jsize kRefLength = sizeof(FSRef);
constexpr jni::SelfSized kAliasImage{kAliasHeaderSize, offsetof(AliasRecord, aliasSize)};
static_assert(kRefLength == 80 && kAliasHeaderSize == 6);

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
    if (!jni::imageField(env, toRef, kRefField)) return paramErr;
    AliasPtr record = image.record<AliasRecord>();
    FSRef target;
    Boolean wasChanged = false;
    OSErr status = FSResolveAliasWithMountFlags(start.ref(), &record, &target, &wasChanged,
                                                static_cast<UInt32>(mountFlags));
    if (start.image) start.image->release();
    image.release();
    if (status < 0) return status;
    if (!jni::storeImage(env, toRef, kRefField, &target, kRefLength)) return memFullErr;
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

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_runCarbonEventLoop(JNIEnv*,
                                                                                        jobject) {
    RunApplicationEventLoop();
}

} // extern "C"
