// SPDX-License-Identifier: Apache-2.0
// The natives of com.quenlark.quintaver.AuthorizationNatives: authorization references made,
// asked for rights and freed, their external forms, and privileged starts whose tool's
// standard input and output and end the Java side reads as a Process. Rights and arguments
// cross as String[]; a null or unusable element is refused with the Authorization status the
// platform gives for such a set, before anything is asked.
#include "JNIFrame.h"
#include "NativeHandles.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTool.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using HeldReference = jni::Held<AuthorizationRef>;

// The most bytes one read or write moves through the native's own buffer.
constexpr jint kChunk = 64 * 1024;

// A String[] as C strings, held for the call; ok is false (with nothing pending of ours) for a
// null element or text the platform cannot take. A null array holds none.
struct Texts {
    Texts(JNIEnv* env, jobjectArray array) {
        jsize count = array ? env->GetArrayLength(array) : 0;
        for (jsize i = 0; i < count && ok; ++i) {
            auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
            const jni::UTF8Chars& text = texts.emplace_back(env, element);
            if (element) env->DeleteLocalRef(element); // copied: any number of them fits
            if (!text)
                ok = false;
            else
                pointers.push_back(const_cast<char*>(text.get()));
        }
        pointers.push_back(nullptr);
    }
    std::deque<jni::UTF8Chars> texts;
    std::vector<char*> pointers;
    bool ok = true;
};

// Rights by name, as an item set for the calls.
struct Rights {
    Rights(JNIEnv* env, jobjectArray names) : names(env, names) {
        for (size_t i = 0; i + 1 < this->names.pointers.size(); ++i)
            items.push_back({this->names.pointers[i], 0, nullptr, 0});
        set = {static_cast<uint32_t>(items.size()), items.data()};
    }
    Texts names;
    std::vector<AuthorizationItem> items;
    AuthorizationItemSet set{};
};

// A failed POSIX call's error as the Java side reads it: the Mac's number, negated.
jint failure() {
    return -jni::posixErrorNumber(-1);
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_create(JNIEnv* env, jclass,
                                                                               jobjectArray rights,
                                                                               jint flags,
                                                                               jintArray handle) {
    Rights asked(env, rights);
    if (!asked.names.ok) return errAuthorizationInvalidSet;
    AuthorizationRef ref = nullptr;
    OSStatus status =
        AuthorizationCreate(&asked.set, nullptr, static_cast<AuthorizationFlags>(flags), &ref);
    if (status != errAuthorizationSuccess) return status;
    cf::CFRef<AuthorizationRef> owned = cf::CFRef<AuthorizationRef>::adopt(ref);
    if (!jni::storeStatus(env, handle, jni::giveHandle(owned.get())))
        return errAuthorizationInternal;
    owned.release(); // Java's now
    return errAuthorizationSuccess;
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_copyRights(
    JNIEnv* env, jclass, jint handle, jobjectArray rights, jint flags) {
    Rights asked(env, rights);
    if (!asked.names.ok) return errAuthorizationInvalidSet;
    HeldReference ref(handle);
    if (!ref) return errAuthorizationInvalidRef;
    return AuthorizationCopyRights(ref, &asked.set, nullptr, static_cast<AuthorizationFlags>(flags),
                                   nullptr);
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_free(JNIEnv*, jclass,
                                                                             jint handle,
                                                                             jint flags) {
    // Only a reference Java owns is given back: a handle freed twice names nothing.
    cf::CFRef<AuthorizationRef> owned = jni::takeHandle<AuthorizationRef>(handle);
    if (!owned) return errAuthorizationInvalidRef;
    if (CFGetTypeID(owned.get()) != AuthorizationGetTypeID()) {
        jni::giveHandle(owned.release()); // not a reference: Java keeps what it had
        return errAuthorizationInvalidRef;
    }
    OSStatus status = AuthorizationFree(owned.get(), static_cast<AuthorizationFlags>(flags));
    // Released even when the daemon could not be asked to forget the rights (the status says
    // so); refused flags leave Java its reference.
    if (status == errAuthorizationInvalidFlags)
        jni::giveHandle(owned.release());
    else
        owned.release(); // AuthorizationFree gave the reference back
    return status;
}

JNIEXPORT jbyteArray JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_makeExternalForm(
    JNIEnv* env, jclass, jint handle, jintArray status) {
    HeldReference ref(handle);
    if (!ref) {
        jni::storeStatus(env, status, errAuthorizationInvalidRef);
        return nullptr;
    }
    AuthorizationExternalForm form;
    OSStatus result = AuthorizationMakeExternalForm(ref, &form);
    jbyteArray bytes = result == errAuthorizationSuccess
                           ? jni::newByteArray(env, form.bytes, kAuthorizationExternalFormLength)
                           : nullptr;
    if (result == errAuthorizationSuccess && !bytes) {
        env->ExceptionClear(); // out of memory: the call fails, nothing pending
        result = errAuthorizationInternal;
    }
    jni::storeStatus(env, status, result);
    return bytes;
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_createFromExternalForm(
    JNIEnv* env, jclass, jbyteArray bytes, jintArray handle) {
    if (!bytes || env->GetArrayLength(bytes) != kAuthorizationExternalFormLength)
        return errAuthorizationInvalidPointer;
    AuthorizationExternalForm form;
    env->GetByteArrayRegion(bytes, 0, kAuthorizationExternalFormLength,
                            reinterpret_cast<jbyte*>(form.bytes));
    AuthorizationRef ref = nullptr;
    OSStatus status = AuthorizationCreateFromExternalForm(&form, &ref);
    if (status != errAuthorizationSuccess) return status;
    cf::CFRef<AuthorizationRef> owned = cf::CFRef<AuthorizationRef>::adopt(ref);
    if (!jni::storeStatus(env, handle, jni::giveHandle(owned.get())))
        return errAuthorizationInternal;
    owned.release();
    return errAuthorizationSuccess;
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_start(
    JNIEnv* env, jclass, jint handle, jstring path, jobjectArray arguments, jintArray descriptors) {
    if (!descriptors || env->GetArrayLength(descriptors) < 2) return errAuthorizationInvalidPointer;
    jni::UTF8Chars tool(env, path);
    Texts words(env, arguments);
    if (!tool || !words.ok) return errAuthorizationInvalidPointer;
    HeldReference ref(handle);
    if (!ref) return errAuthorizationInvalidRef;
    int io = -1;
    int exit = -1;
    OSStatus status =
        authorization::startPrivilegedTool(ref, tool.get(), words.pointers.data(), &io, &exit);
    if (status != errAuthorizationSuccess) return status;
    jint both[2] = {io, exit};
    env->SetIntArrayRegion(descriptors, 0, 2, both);
    return errAuthorizationSuccess;
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_read(
    JNIEnv* env, jclass, jint fd, jbyteArray buffer, jint offset, jint length) {
    if (!buffer || offset < 0 || length < 0 || offset > env->GetArrayLength(buffer) - length)
        return -jni::nullArgument;
    std::vector<jbyte> chunk(static_cast<size_t>(std::min(length, kChunk)));
    if (chunk.empty()) return 0;
    ssize_t got;
    while ((got = ::read(fd, chunk.data(), chunk.size())) < 0 && errno == EINTR) {
    }
    if (got < 0) return failure();
    env->SetByteArrayRegion(buffer, offset, static_cast<jsize>(got), chunk.data());
    return static_cast<jint>(got);
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_write(
    JNIEnv* env, jclass, jint fd, jbyteArray buffer, jint offset, jint length) {
    if (!buffer || offset < 0 || length < 0 || offset > env->GetArrayLength(buffer) - length)
        return -jni::nullArgument;
    std::vector<jbyte> chunk(static_cast<size_t>(std::min(length, kChunk)));
    if (chunk.empty()) return 0;
    env->GetByteArrayRegion(buffer, offset, static_cast<jsize>(chunk.size()), chunk.data());
    ssize_t sent;
    // A tool that closed its input is a failed write, never a signal.
    while ((sent = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent < 0 ? failure() : static_cast<jint>(sent);
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_shutdown(JNIEnv*, jclass,
                                                                                 jint fd,
                                                                                 jboolean both) {
    return jni::posixErrorNumber(::shutdown(fd, both ? SHUT_RDWR : SHUT_WR));
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_close(JNIEnv*, jclass,
                                                                              jint fd) {
    return jni::posixErrorNumber(::close(fd));
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_AuthorizationNatives_waitFor(JNIEnv*, jclass,
                                                                                jint fd,
                                                                                jint timeoutMs) {
    authorization::ToolEnd end;
    int result = authorization::waitForTool(fd, timeoutMs, &end);
    if (result == 0) return -1;
    if (result < 0) return errno == EPIPE ? -2 : -3;
    // As a Process of the JDK tells it: the exit status, or 128 and the signal.
    return end.signal ? 128 + end.signal : end.status;
}

} // extern "C"
