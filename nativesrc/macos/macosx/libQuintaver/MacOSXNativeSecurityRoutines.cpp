// The natives of MacOSXNativeSecurityRoutines: authorization references and rights, and tools
// started with root privileges.
//
// Caller's mistakes the natives refuse instead of failing the VM: a null or field-less holder,
// right object or external-form object, and a right without a name, give the native's failure
// status (errAuthorizationInvalidRef for holders, errAuthorizationInvalidSet for rights) with
// no exception of ours pending; a short external form leaves the VM's own
// ArrayIndexOutOfBoundsException pending and the platform is not called with an unfilled form.
#include "ByteImages.h"
#include "JNIFrame.h"
#include "NativeHandles.h"

#include <Security/Authorization.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <jni.h>
#include <unistd.h>
#include <vector>

#define SECURITY_NATIVE(name)                                                                      \
    Java_com_quenlark_util_macos_macosx_MacOSXNativeSecurityRoutines_##name

namespace {

constexpr const char* kStringSignature = "Ljava/lang/String;";

// A rights set and what it pins: the set is the first member, so that releaseRights finds the
// rest from the set's address. The pinned strings and arrays are given back against the very
// objects they came from, even if a right object was changed meanwhile.
struct RightsStorage {
    AuthorizationItemSet set = {0, nullptr};
    std::vector<AuthorizationItem> items;
    std::deque<jni::UTF8Chars> names;
    std::deque<jni::ByteArrayElements> values;
};

// The live authorization reference of a handle, held for the call; tests false when the handle
// names none.
using HeldReference = jni::Held<AuthorizationRef>;

} // namespace

// The reference held in the holder's refID, held for the call; empty for a null holder, one
// without the field, or a handle that names no live reference.
static HeldReference getRefFromAuthorizationObject(JNIEnv* env, jobject authorizationRefObj) {
    jfieldID field = jni::holderField(env, authorizationRefObj, "refID", "I");
    return HeldReference(field ? env->GetIntField(authorizationRefObj, field) : jni::noHandle);
}

// Gives back what a rights set pins and frees it; a null set is a no-op.
static void releaseRights(JNIEnv*, AuthorizationItemSet* releaseRights, jobjectArray) {
    delete reinterpret_cast<RightsStorage*>(releaseRights);
}

// A new rights set made from the right objects of the array, or null for a null or empty array
// (status 0) or one the natives cannot read (status errAuthorizationInvalidSet, or
// errAuthorizationInvalidTag for a name that is not text).
static AuthorizationItemSet*
getSetFromRightsObjectArray(JNIEnv* env, jobjectArray authorizationRightsArray, OSStatus& status) {
    status = errAuthorizationSuccess;
    jsize length = authorizationRightsArray ? env->GetArrayLength(authorizationRightsArray) : 0;
    if (length <= 0) return nullptr;
    auto* storage = new RightsStorage;
    storage->items.resize(static_cast<size_t>(length));
    for (jsize i = 0; i < length; ++i) {
        jobject right = env->GetObjectArrayElement(authorizationRightsArray, i);
        jfieldID nameField = jni::holderField(env, right, "itemTypeName", kStringSignature);
        jfieldID valueField = jni::holderField(env, right, "value", "[B");
        jfieldID flagsField = jni::holderField(env, right, "flags", "I");
        if (!nameField || !valueField || !flagsField) {
            status = errAuthorizationInvalidSet;
            break;
        }
        auto name = static_cast<jstring>(env->GetObjectField(right, nameField));
        if (!name) {
            status = errAuthorizationInvalidSet;
            break;
        }
        const jni::UTF8Chars& text = storage->names.emplace_back(env, name);
        if (!text) {
            status = errAuthorizationInvalidTag;
            break;
        }
        AuthorizationItem& item = storage->items[static_cast<size_t>(i)];
        item.name = text.get();
        auto value = static_cast<jbyteArray>(env->GetObjectField(right, valueField));
        if (value && env->GetArrayLength(value) > 0) {
            const jni::ByteArrayElements& bytes = storage->values.emplace_back(env, value);
            if (!bytes) {
                env->ExceptionClear(); // out of memory: the call fails, nothing pending
                status = errAuthorizationInternal;
                break;
            }
            item.valueLength = static_cast<size_t>(bytes.length());
            item.value = bytes.get();
        }
        item.flags = static_cast<uint32_t>(env->GetIntField(right, flagsField));
        env->DeleteLocalRef(right);
    }
    if (status != errAuthorizationSuccess) {
        releaseRights(env, &storage->set, authorizationRightsArray);
        return nullptr;
    }
    storage->set.count = static_cast<uint32_t>(length);
    storage->set.items = storage->items.data();
    return &storage->set;
}

// Stores a new reference into the holder's refID, handing Java its reference.
static void storeReference(JNIEnv* env, jobject holder, jfieldID field, AuthorizationRef ref) {
    env->SetIntField(holder, field, jni::giveHandle(ref));
}

extern "C" {

JNIEXPORT jint JNICALL SECURITY_NATIVE(AuthorizationCreate)(JNIEnv* env, jobject,
                                                            jobjectArray authorizationRightsArray,
                                                            jint flags,
                                                            jobject outAuthorizationRefObj) {
    jfieldID field = jni::holderField(env, outAuthorizationRefObj, "refID", "I");
    if (!field) return errAuthorizationInvalidRef;
    OSStatus status;
    AuthorizationItemSet* rights =
        getSetFromRightsObjectArray(env, authorizationRightsArray, status);
    if (status != errAuthorizationSuccess) return status;
    AuthorizationRef ref = nullptr;
    status = AuthorizationCreate(rights, nullptr, static_cast<AuthorizationFlags>(flags), &ref);
    releaseRights(env, rights, authorizationRightsArray);
    if (status != errAuthorizationSuccess) return status;
    storeReference(env, outAuthorizationRefObj, field, ref);
    return errAuthorizationSuccess;
}

JNIEXPORT jint JNICALL
SECURITY_NATIVE(AuthorizationCopyRights)(JNIEnv* env, jobject, jobject authorizationRefObj,
                                         jobjectArray authorizationRightsArray, jint flags) {
    HeldReference ref = getRefFromAuthorizationObject(env, authorizationRefObj);
    if (!ref) return errAuthorizationInvalidRef;
    OSStatus status;
    AuthorizationItemSet* rights =
        getSetFromRightsObjectArray(env, authorizationRightsArray, status);
    if (status != errAuthorizationSuccess) return status;
    status = AuthorizationCopyRights(ref, rights, nullptr, static_cast<AuthorizationFlags>(flags),
                                     nullptr);
    releaseRights(env, rights, authorizationRightsArray);
    return status;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(AuthorizationFree)(JNIEnv*, jobject, jint freeRef,
                                                          jint flags) {
    // Only a reference Java owns is given back: a handle freed twice names nothing.
    cf::CFRef<AuthorizationRef> owned = jni::takeHandle<AuthorizationRef>(freeRef);
    if (!owned) return errAuthorizationInvalidRef;
    if (CFGetTypeID(owned.get()) != AuthorizationGetTypeID()) {
        jni::giveHandle(owned.release()); // not a reference: Java keeps what it had
        return errAuthorizationInvalidRef;
    }
    AuthorizationRef ref = owned.get();
    OSStatus status = AuthorizationFree(ref, static_cast<AuthorizationFlags>(flags));
    if (status == errAuthorizationSuccess)
        owned.release(); // AuthorizationFree gave the reference back
    else
        jni::giveHandle(owned.release()); // refused (flags): Java still holds it
    return status;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(AuthorizationMakeExternalForm)(
    JNIEnv* env, jobject, jobject inRefObj, jobject returnExternalFormObj) {
    HeldReference ref = getRefFromAuthorizationObject(env, inRefObj);
    if (!ref) return errAuthorizationInvalidRef;
    if (!jni::imageField(env, returnExternalFormObj, "externalFormBytes"))
        return errAuthorizationInvalidRef;
    AuthorizationExternalForm form;
    OSStatus status = AuthorizationMakeExternalForm(ref, &form);
    if (status != errAuthorizationSuccess) return status;
    if (!jni::storeImage(env, returnExternalFormObj, "externalFormBytes", form.bytes,
                         kAuthorizationExternalFormLength))
        return errAuthorizationInternal;
    return errAuthorizationSuccess;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(AuthorizationCreateFromExternalForm)(
    JNIEnv* env, jobject, jobject inExternalFormObj, jobject returnRefObj) {
    jfieldID refField = jni::holderField(env, returnRefObj, "refID", "I");
    jfieldID formField = jni::imageField(env, inExternalFormObj, "externalFormBytes");
    if (!refField || !formField) return errAuthorizationInvalidRef;
    auto bytes = static_cast<jbyteArray>(env->GetObjectField(inExternalFormObj, formField));
    if (!bytes) return errAuthorizationInvalidRef;
    AuthorizationExternalForm form;
    env->GetByteArrayRegion(bytes, 0, kAuthorizationExternalFormLength,
                            reinterpret_cast<jbyte*>(form.bytes));
    // A short array: the VM's exception stays pending for the caller, and no form was read.
    if (env->ExceptionCheck()) return errAuthorizationInternalizeNotAllowed;
    AuthorizationRef ref = nullptr;
    OSStatus status = AuthorizationCreateFromExternalForm(&form, &ref);
    if (status != errAuthorizationSuccess) return status;
    storeReference(env, returnRefObj, refField, ref);
    return errAuthorizationSuccess;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(executeAsRoot)(JNIEnv* env, jobject, jstring cmdPathStr,
                                                      jobjectArray args) {
    jni::UTF8Chars path(env, cmdPathStr);
    // One argument at most: the first element, when there is one and it is a string.
    jstring first = args && env->GetArrayLength(args) > 0
                        ? static_cast<jstring>(env->GetObjectArrayElement(args, 0))
                        : nullptr;
    jni::UTF8Chars argument(env, first);
    char* arguments[3] = {nullptr, nullptr, nullptr};
    if (argument) arguments[0] = const_cast<char*>(argument.get());

    std::printf("Creating authorization");
    AuthorizationRef ref = nullptr;
    AuthorizationItemSet empty = {0, nullptr};
    OSStatus status = AuthorizationCreate(&empty, nullptr, kAuthorizationFlagDefaults, &ref);
    std::printf("Authorization created - theStatus=%d\n", static_cast<int>(status));

    AuthorizationItem admin = {kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationItemSet rights = {1, &admin};
    std::printf("Getting AuthorizationCopyRights\n");
    status = AuthorizationCopyRights(
        ref, &rights, nullptr,
        kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights, nullptr);
    std::printf("AuthorizationCopyRights returned %d\n", static_cast<int>(status));
    if (status == errAuthorizationSuccess) {
        std::printf("Authorization successful\n");
        if (path)
            AuthorizationExecuteWithPrivileges(ref, path, kAuthorizationFlagDefaults, arguments,
                                               nullptr);
        return 1;
    }
    if (status == errAuthorizationCanceled) {
        std::printf("Authorization cancelled\n");
        return 2;
    }
    return 0;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(AuthorizationExecuteWithPrivileges)(
    JNIEnv* env, jobject, jobject authorizationRefObj, jstring cmdPathStr, jint options,
    jobjectArray argumentsArray, jobject pipeFD) {
    jni::UTF8Chars path(env, cmdPathStr);
    if (!path) return errAuthorizationInvalidPointer;
    jsize count = argumentsArray ? env->GetArrayLength(argumentsArray) : 0;
    std::deque<jni::UTF8Chars> texts;
    std::vector<char*> vector;
    for (jsize i = 0; i < count; ++i) {
        auto element = static_cast<jstring>(env->GetObjectArrayElement(argumentsArray, i));
        const jni::UTF8Chars& text = texts.emplace_back(env, element);
        if (!text) return errAuthorizationInvalidPointer; // a null or unusable argument
        vector.push_back(const_cast<char*>(text.get()));
    }
    vector.push_back(nullptr);
    HeldReference ref = getRefFromAuthorizationObject(env, authorizationRefObj);
    if (!ref) return errAuthorizationInvalidRef;
    jfieldID fdField = pipeFD ? jni::holderField(env, pipeFD, "fd", "I") : nullptr;
    if (pipeFD && !fdField) return errAuthorizationInvalidRef;

    FILE* stream = nullptr;
    OSStatus status = AuthorizationExecuteWithPrivileges(
        ref, path, static_cast<AuthorizationFlags>(options), count > 0 ? vector.data() : nullptr,
        pipeFD ? &stream : nullptr);
    if (status != errAuthorizationSuccess) return status;
    if (pipeFD) {
        int duplicate = stream ? ::dup(::fileno(stream)) : -1;
        if (stream) std::fclose(stream);
        env->SetIntField(pipeFD, fdField, duplicate);
    }
    return errAuthorizationSuccess;
}

} // extern "C"
