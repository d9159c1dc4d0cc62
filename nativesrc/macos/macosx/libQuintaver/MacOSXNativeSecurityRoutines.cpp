// SPDX-License-Identifier: Apache-2.0
// The natives of MacOSXNativeSecurityRoutines: authorization references and rights, tools
// started with root privileges, and the keychains: password look-ups, searches by attributes,
// item handles, and items' access (access objects, ACLs, trusted applications).
//
// Caller's mistakes the natives refuse instead of failing the VM: a null or field-less holder,
// right object or external-form object, and a right without a name, give the native's failure
// status (errAuthorizationInvalidRef for holders, errAuthorizationInvalidSet for rights) with
// no exception of ours pending; a short external form leaves the VM's own
// ArrayIndexOutOfBoundsException pending and the platform is not called with an unfilled form.
// A null item object, holder, attribute object or value gives errSecParam (or null).
#include "ByteImages.h"
#include "Diagnostics.h"
#include "JNIFrame.h"
#include "NativeHandles.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Authorization.h>
#include <Security/SecACL.h>
#include <Security/SecAccess.h>
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
#include <Security/SecKeychainSearch.h>
#include <Security/SecTrustedApplication.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <jni.h>
#include <unistd.h>
#include <vector>

#define SECURITY_NATIVE(name)                                                                      \
    Java_com_quenlark_util_macos_macosx_MacOSXNativeSecurityRoutines_##name

namespace {

constexpr const char* kStringSignature = "Ljava/lang/String;";

// A rights set and what it pins: the set is the first member, so that releaseRights finds the
// rest from the set's address. The names are copies; the values stay pinned for the call and
// are given back against the very arrays they came from (held through global references), even
// if a right object was changed meanwhile. No local reference outlives the right it was made
// for, so a set of any size stays within the VM's local capacity.
struct RightsStorage {
    AuthorizationItemSet set = {0, nullptr};
    std::vector<AuthorizationItem> items;
    std::deque<jni::UTF8Chars> names;
    std::deque<jni::PinnedByteArray> values;
};

// The live authorization reference of a handle, held for the call; tests false when the handle
// names none.
using HeldReference = jni::Held<AuthorizationRef>;

// The local references reading one right holds at once, at most: the right, its class (taken
// and deleted for each field), its name and its value.
constexpr jint kLocalsPerRight = 4;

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

// Reads one right object into item, its name and value kept in storage; the status of a right
// the natives cannot read (see getSetFromRightsObjectArray).
static OSStatus readRight(JNIEnv* env, jobject right, RightsStorage& storage,
                          AuthorizationItem& item) {
    jfieldID nameField = jni::holderField(env, right, "itemTypeName", kStringSignature);
    jfieldID valueField = jni::holderField(env, right, "value", "[B");
    jfieldID flagsField = jni::holderField(env, right, "flags", "I");
    if (!nameField || !valueField || !flagsField) return errAuthorizationInvalidSet;
    auto name = static_cast<jstring>(env->GetObjectField(right, nameField));
    if (!name) return errAuthorizationInvalidSet;
    const jni::UTF8Chars& text = storage.names.emplace_back(env, name);
    if (!text) return errAuthorizationInvalidTag;
    item.name = text.get();
    auto value = static_cast<jbyteArray>(env->GetObjectField(right, valueField));
    if (value && env->GetArrayLength(value) > 0) {
        const jni::PinnedByteArray& bytes = storage.values.emplace_back(env, value);
        if (!bytes) {
            env->ExceptionClear(); // out of memory: the call fails, nothing pending
            return errAuthorizationInternal;
        }
        item.valueLength = static_cast<size_t>(bytes.length());
        item.value = bytes.get();
    }
    item.flags = static_cast<uint32_t>(env->GetIntField(right, flagsField));
    return errAuthorizationSuccess;
}

// A new rights set made from the right objects of the array, or null for a null or empty array
// (status 0) or one the natives cannot read (status errAuthorizationInvalidSet, or
// errAuthorizationInvalidTag for a name that is not text). Each right is read in a local frame
// of its own.
static AuthorizationItemSet*
getSetFromRightsObjectArray(JNIEnv* env, jobjectArray authorizationRightsArray, OSStatus& status) {
    status = errAuthorizationSuccess;
    jsize length = authorizationRightsArray ? env->GetArrayLength(authorizationRightsArray) : 0;
    if (length <= 0) return nullptr;
    auto* storage = new RightsStorage;
    storage->items.resize(static_cast<size_t>(length));
    for (jsize i = 0; i < length && status == errAuthorizationSuccess; ++i) {
        jni::LocalFrame frame(env, kLocalsPerRight);
        if (!frame) {
            env->ExceptionClear(); // out of memory: the call fails, nothing pending
            status = errAuthorizationInternal;
            break;
        }
        status = readRight(env, env->GetObjectArrayElement(authorizationRightsArray, i), *storage,
                           storage->items[static_cast<size_t>(i)]);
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
    jni::readDiagnosticsSetting(env);
    jni::UTF8Chars path(env, cmdPathStr);
    // One argument at most: the first element, when there is one and it is a string.
    jstring first = args && env->GetArrayLength(args) > 0
                        ? static_cast<jstring>(env->GetObjectArrayElement(args, 0))
                        : nullptr;
    jni::UTF8Chars argument(env, first);
    char* arguments[3] = {nullptr, nullptr, nullptr};
    if (argument) arguments[0] = const_cast<char*>(argument.get());

    jni::diagnostic("Creating authorization");
    AuthorizationRef ref = nullptr;
    AuthorizationItemSet empty = {0, nullptr};
    OSStatus status = AuthorizationCreate(&empty, nullptr, kAuthorizationFlagDefaults, &ref);
    jni::diagnostic("Authorization created - theStatus=%d\n", static_cast<int>(status));

    AuthorizationItem admin = {kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationItemSet rights = {1, &admin};
    jni::diagnostic("Getting AuthorizationCopyRights\n");
    status = AuthorizationCopyRights(
        ref, &rights, nullptr,
        kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights, nullptr);
    jni::diagnostic("AuthorizationCopyRights returned %d\n", static_cast<int>(status));
    if (status == errAuthorizationSuccess) {
        jni::diagnostic("Authorization successful\n");
        if (path)
            AuthorizationExecuteWithPrivileges(ref, path, kAuthorizationFlagDefaults, arguments,
                                               nullptr);
        return 1;
    }
    if (status == errAuthorizationCanceled) {
        jni::diagnostic("Authorization cancelled\n");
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
        if (element) env->DeleteLocalRef(element);        // copied: any number of arguments fits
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

// Keychains.

namespace {

// The room SecACLGetAuthorizations offers the platform for an ACL's tags.
constexpr uint32_t authorizationRoom = 256;

// A text parameter: a null string is no text (length 0); any other reaches the platform as
// real UTF-8. usable() is false for a string the platform cannot be given (a NUL, an unpaired
// surrogate, far too long).
class Text {
  public:
    Text(JNIEnv* env, jstring string) : null_(string == nullptr), chars_(env, string) {}
    bool usable() const { return null_ || static_cast<bool>(chars_); }
    const char* get() const { return null_ ? nullptr : chars_.get(); }
    UInt32 length() const { return null_ ? 0 : static_cast<UInt32>(std::strlen(chars_.get())); }

  private:
    bool null_;
    jni::UTF8Chars chars_;
};

// The keychain or array a handle names: NULL for 0 (the search list).
struct KeychainOrArray {
    explicit KeychainOrArray(jint handle) : held(handle), valid(handle == 0 || held) {}
    jni::Held<CFTypeRef> held;
    bool valid;
};

// Hands a look-up's results to the keychain item object: the password's bytes into a new array
// when there are any, the item's handle; the password buffer is wiped and given back once
// copied.
void storeFound(JNIEnv* env, jobject returnItem, UInt32 length, void* data,
                SecKeychainItemRef item) {
    jni::Fields fields(env, returnItem);
    if (static_cast<int32_t>(length) > 0 && data)
        fields.setBytes("passwordData", data, static_cast<jsize>(length));
    SecKeychainItemFreeContent(nullptr, data);
    fields.setInt("secKeychainItemRef", jni::giveHandle(item));
}

// A handle read from the int field of a holder.
jint handleIn(JNIEnv* env, jobject holder, const char* field) {
    return jni::Fields(env, holder).getInt(field);
}

// A new Java int array of the handles of a platform array's objects, borrowed.
jintArray handlesOf(JNIEnv* env, CFArrayRef array) {
    CFIndex count = CFArrayGetCount(array);
    std::vector<const void*> values(static_cast<size_t>(count));
    CFArrayGetValues(array, CFRangeMake(0, count), values.data());
    jintArray handles = env->NewIntArray(static_cast<jsize>(count));
    if (!handles) return nullptr;
    jni::storeHandles(env, handles, values.data(), static_cast<jsize>(count));
    return handles;
}

} // namespace

extern "C" {

// Passwords and searches.

JNIEXPORT jint JNICALL SECURITY_NATIVE(SecKeychainFindGenericPassword)(JNIEnv* env, jobject,
                                                                       jint keychainOrArray,
                                                                       jstring serviceNameStr,
                                                                       jstring accountNameStr,
                                                                       jobject returnItem) {
    if (!returnItem) return errSecParam;
    KeychainOrArray keychains(keychainOrArray);
    if (!keychains.valid) return errSecParam;
    UInt32 length = 0;
    void* data = nullptr;
    SecKeychainItemRef item = nullptr;
    OSStatus status;
    {
        Text service(env, serviceNameStr);
        Text account(env, accountNameStr);
        if (!service.usable() || !account.usable()) return errSecParam;
        status =
            SecKeychainFindGenericPassword(keychains.held.get(), service.length(), service.get(),
                                           account.length(), account.get(), &length, &data, &item);
    }
    if (status != errSecSuccess) return status;
    storeFound(env, returnItem, length, data, item);
    return errSecSuccess;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(SecKeychainFindInternetPassword)(
    JNIEnv* env, jobject, jint keychainOrArray, jstring serverNameStr, jstring securityDomainStr,
    jstring accountNameStr, jstring pathStr, jshort port, jint protocol, jint authenticationType,
    jobject returnItem) {
    if (!returnItem) return errSecParam;
    KeychainOrArray keychains(keychainOrArray);
    if (!keychains.valid) return errSecParam;
    UInt32 length = 0;
    void* data = nullptr;
    SecKeychainItemRef item = nullptr;
    OSStatus status;
    {
        Text server(env, serverNameStr);
        Text domain(env, securityDomainStr);
        Text account(env, accountNameStr);
        Text path(env, pathStr);
        if (!server.usable() || !domain.usable() || !account.usable() || !path.usable())
            return errSecParam;
        status = SecKeychainFindInternetPassword(
            keychains.held.get(), server.length(), server.get(), domain.length(), domain.get(),
            account.length(), account.get(), path.length(), path.get(), static_cast<UInt16>(port),
            static_cast<SecProtocolType>(protocol),
            static_cast<SecAuthenticationType>(authenticationType), &length, &data, &item);
    }
    if (status != errSecSuccess) return status;
    storeFound(env, returnItem, length, data, item);
    return errSecSuccess;
}

// Gives back one reference Java owns; a stale, borrowed or zero handle does nothing.
JNIEXPORT void JNICALL SECURITY_NATIVE(SecKeyChainItemRefRelease)(JNIEnv*, jobject,
                                                                  jint releaseRef) {
    jni::releaseHandle(releaseRef);
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(SecKeychainSearchCreateFromAttributes)(
    JNIEnv* env, jobject, jint keychainOrArray, jint itemClass, jobjectArray attrListArray,
    jobject searchRefObj) {
    if (!searchRefObj) return errSecParam;
    KeychainOrArray keychains(keychainOrArray);
    if (!keychains.valid) return errSecParam;
    std::vector<SecKeychainAttribute> attributes;
    std::vector<std::vector<jbyte>> values;
    SecKeychainAttributeList list{0, nullptr};
    if (attrListArray) {
        jsize count = env->GetArrayLength(attrListArray);
        attributes.resize(static_cast<size_t>(count));
        values.resize(static_cast<size_t>(count));
        for (jsize i = 0; i < count; ++i) {
            // The element, its class and its value: gone with the frame, so that any number
            // of attributes fits.
            jni::LocalFrame frame(env, 3);
            if (!frame) {
                env->ExceptionClear(); // out of memory: the call fails, nothing pending
                return errSecAllocate;
            }
            jobject element = env->GetObjectArrayElement(attrListArray, i);
            if (!element) return errSecParam;
            jni::Fields fields(env, element);
            auto value = static_cast<jbyteArray>(fields.getObject("value", "[B"));
            if (!value) return errSecParam;
            jsize length = env->GetArrayLength(value);
            values[i].resize(static_cast<size_t>(length));
            env->GetByteArrayRegion(value, 0, length, values[i].data());
            attributes[i] = {static_cast<SecKeychainAttrType>(fields.getInt("tag")),
                             static_cast<UInt32>(length), values[i].data()};
        }
        list = {static_cast<UInt32>(count), attributes.data()};
    }
    SecKeychainSearchRef search = nullptr;
    OSStatus status = SecKeychainSearchCreateFromAttributes(
        keychains.held.get(), static_cast<SecItemClass>(itemClass), attrListArray ? &list : nullptr,
        &search);
    if (status != errSecSuccess) return status;
    jni::Fields(env, searchRefObj).setInt("ref", jni::giveHandle(search));
    return errSecSuccess;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(SecKeychainSearchCopyNext)(JNIEnv* env, jobject,
                                                                  jobject searchRefObj,
                                                                  jobject returnRefObj) {
    if (!searchRefObj || !returnRefObj) return errSecParam;
    jni::Held<SecKeychainSearchRef> search(handleIn(env, searchRefObj, "ref"));
    if (!search) return errSecInvalidSearchRef;
    SecKeychainItemRef item = nullptr;
    OSStatus status = SecKeychainSearchCopyNext(search, &item);
    if (status != errSecSuccess) return status;
    jni::Fields(env, returnRefObj).setInt("secKeychainItemRef", jni::giveHandle(item));
    return errSecSuccess;
}

// Access control.

JNIEXPORT jint JNICALL SECURITY_NATIVE(SecKeychainItemCopyAccess)(JNIEnv* env, jobject,
                                                                  jobject keychainItemObj,
                                                                  jobject returnSecAccessRefObj) {
    if (!keychainItemObj || !returnSecAccessRefObj) return errSecParam;
    jni::Held<SecKeychainItemRef> item(handleIn(env, keychainItemObj, "secKeychainItemRef"));
    if (!item) return errSecInvalidItemRef;
    SecAccessRef access = nullptr;
    OSStatus status = SecKeychainItemCopyAccess(item, &access);
    if (status != errSecSuccess) return status;
    jni::Fields(env, returnSecAccessRefObj).setInt("ref", jni::giveHandle(access));
    return errSecSuccess;
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(SecKeychainItemSetAccess)(JNIEnv* env, jobject,
                                                                 jobject keychainItemObj,
                                                                 jobject setSecAccessRefObj) {
    if (!keychainItemObj || !setSecAccessRefObj) return errSecParam;
    jni::Held<SecKeychainItemRef> item(handleIn(env, keychainItemObj, "secKeychainItemRef"));
    jni::Held<SecAccessRef> access(handleIn(env, setSecAccessRefObj, "ref"));
    if (!item) return errSecInvalidItemRef;
    if (!access) return errSecParam;
    return SecKeychainItemSetAccess(item, access);
}

JNIEXPORT jintArray JNICALL SECURITY_NATIVE(SecAccessCopyACLList)(JNIEnv* env, jobject,
                                                                  jobject secAccessRefObj) {
    if (!secAccessRefObj) return nullptr;
    jni::Held<SecAccessRef> access(handleIn(env, secAccessRefObj, "ref"));
    if (!access) return nullptr;
    CFArrayRef list = nullptr;
    if (SecAccessCopyACLList(access, &list) != errSecSuccess) return nullptr;
    // The ACLs stay the access's own: the handles are borrowed, valid while it lives.
    auto held = cf::CFRef<CFArrayRef>::adopt(list);
    return handlesOf(env, held.get());
}

JNIEXPORT jint JNICALL SECURITY_NATIVE(SecACLCopySimpleContents)(JNIEnv* env, jobject,
                                                                 jobject secACLRefObj,
                                                                 jobject secACLContentsObj) {
    if (!secACLRefObj || !secACLContentsObj) return errSecParam;
    jni::Held<SecACLRef> acl(handleIn(env, secACLRefObj, "ref"));
    if (!acl) return errSecParam;
    CFArrayRef apps = nullptr;
    CFStringRef description = nullptr;
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{};
    OSStatus status = SecACLCopySimpleContents(acl, &apps, &description, &selector);
    if (status != errSecSuccess) return status;
    auto heldApps = cf::CFRef<CFArrayRef>::adopt(apps);
    auto heldDescription = cf::CFRef<CFStringRef>::adopt(description);
    jni::Fields fields(env, secACLContentsObj);
    // The applications stay the ACL's own: borrowed handles, valid while the access lives.
    fields.setObject("applicationList", "[I", apps ? handlesOf(env, apps) : nullptr);
    jstring text = nullptr;
    if (description) {
        CFIndex length = CFStringGetLength(description);
        std::vector<UniChar> units(static_cast<size_t>(length));
        CFStringGetCharacters(description, CFRangeMake(0, length), units.data());
        text = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                              static_cast<jsize>(length));
    }
    fields.setObject("description", "Ljava/lang/String;", text);
    fields.setShort("promptSelectorVers", static_cast<jshort>(selector.version));
    fields.setShort("promptSelectorFlags", static_cast<jshort>(selector.flags));
    return errSecSuccess;
}

// Prints its progress on standard output, flushed from the second message on.
JNIEXPORT jint JNICALL SECURITY_NATIVE(SecACLSetSimpleContents)(JNIEnv* env, jobject,
                                                                jobject secACLRefObj,
                                                                jobject contentsObj) {
    jni::readDiagnosticsSetting(env);
    if (!secACLRefObj || !contentsObj) return errSecParam;
    jni::Held<SecACLRef> acl(handleIn(env, secACLRefObj, "ref"));
    jni::Fields fields(env, contentsObj);
    cf::CFRef<CFArrayRef> apps;
    auto list = static_cast<jintArray>(fields.getObject("applicationList", "[I"));
    if (list) {
        jni::IntArrayElements handles(env, list);
        if (!handles) return errSecAllocate;
        jsize count = handles.length();
        // Each entry held for the call; one that names nothing stands as kCFNull, which the
        // platform refuses as no trusted application.
        std::vector<jni::Held<CFTypeRef>> held;
        held.reserve(static_cast<size_t>(count));
        std::vector<const void*> values;
        for (jsize i = 0; i < count; ++i) {
            held.emplace_back(handles.get()[i]);
            values.push_back(held.back() ? held.back().get() : kCFNull);
        }
        apps = cf::CFRef<CFArrayRef>::adopt(
            CFArrayCreate(kCFAllocatorDefault, values.data(), count, &kCFTypeArrayCallBacks));
        jni::diagnostic("numRefs = %d\n", static_cast<int>(count));
    }
    jni::diagnostic("Finished setting up array\n");
    jni::flushDiagnostics();
    auto descriptionString =
        static_cast<jstring>(fields.getObject("description", "Ljava/lang/String;"));
    if (!descriptionString) return jni::rawFailure;
    cf::CFRef<CFStringRef> description;
    {
        jni::StringChars units(env, descriptionString);
        if (!units) return errSecAllocate;
        description = cf::CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(
            kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units.get()), units.length()));
    }
    jni::diagnostic("Finished setting description\n");
    jni::flushDiagnostics();
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector;
    selector.version = static_cast<uint16_t>(fields.getShort("promptSelectorVers"));
    jni::diagnostic("Finished setting promptSelector.version\n");
    jni::flushDiagnostics();
    selector.flags = static_cast<uint16_t>(fields.getShort("promptSelectorFlags"));
    jni::diagnostic("Finished setting flags\n");
    jni::flushDiagnostics();
    OSStatus status =
        acl ? SecACLSetSimpleContents(acl, apps.get(), description.get(), &selector) : errSecParam;
    jni::diagnostic("Returned from SetSimpleContents\n");
    jni::flushDiagnostics();
    return status;
}

JNIEXPORT jintArray JNICALL SECURITY_NATIVE(SecACLGetAuthorizations)(JNIEnv* env, jobject,
                                                                     jobject secACLRefObj) {
    if (!secACLRefObj) return nullptr;
    jni::Held<SecACLRef> acl(handleIn(env, secACLRefObj, "ref"));
    if (!acl) return nullptr;
    CSSM_ACL_AUTHORIZATION_TAG tags[authorizationRoom];
    uint32_t count = authorizationRoom;
    if (SecACLGetAuthorizations(acl, tags, &count) != errSecSuccess) return nullptr;
    assert(count <= authorizationRoom);
    jintArray array = env->NewIntArray(static_cast<jsize>(count));
    if (!array) return nullptr;
    env->SetIntArrayRegion(array, 0, static_cast<jsize>(count), tags);
    return array;
}

// A null path is the calling application.
JNIEXPORT jint JNICALL SECURITY_NATIVE(SecTrustedApplicationCreateFromPath)(JNIEnv* env, jobject,
                                                                            jstring pathStr,
                                                                            jobject returnRefObj) {
    if (!returnRefObj) return errSecParam;
    SecTrustedApplicationRef app = nullptr;
    OSStatus status;
    {
        Text path(env, pathStr);
        if (!path.usable()) return errSecParam;
        status = SecTrustedApplicationCreateFromPath(path.get(), &app);
    }
    if (status != errSecSuccess) return status;
    jni::Fields(env, returnRefObj).setInt("ref", jni::giveHandle(app));
    return errSecSuccess;
}

JNIEXPORT jbyteArray JNICALL
SECURITY_NATIVE(SecTrustedApplicationCopyData)(JNIEnv* env, jobject, jobject retrieveRefObj) {
    if (!retrieveRefObj) return nullptr;
    jni::Held<SecTrustedApplicationRef> app(handleIn(env, retrieveRefObj, "ref"));
    if (!app) return nullptr;
    CFDataRef data = nullptr;
    if (SecTrustedApplicationCopyData(app, &data) != errSecSuccess) return nullptr;
    auto held = cf::CFRef<CFDataRef>::adopt(data);
    jsize length = static_cast<jsize>(CFDataGetLength(data));
    jbyteArray array = env->NewByteArray(length);
    if (!array) return nullptr;
    env->SetByteArrayRegion(array, 0, length,
                            reinterpret_cast<const jbyte*>(CFDataGetBytePtr(data)));
    return array;
}

} // extern "C"
