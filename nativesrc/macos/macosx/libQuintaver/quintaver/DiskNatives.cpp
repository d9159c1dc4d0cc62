// SPDX-License-Identifier: Apache-2.0
// The natives of com.quenlark.quintaver.DiskNatives: a disk watcher's loop, run on a thread the
// Java side gives it and stopped from any other, and the disk requests (mount, unmount, eject),
// each waiting for its outcome (an unmount or eject refused by a client names it).
//
// run connects to Disk Arbitration, tells the receiver the handle of its run loop (started) and
// runs the loop: each notification goes to a method of the receiver, and its answer to an
// unmount or eject request is acknowledged at once. stop ends the loop through that handle; run
// then gives the connection back, so the daemon asks this client nothing more. Nothing is
// printed: what goes wrong is the result.
#include "DiskArbLoop.h"
#include "JNIFrame.h"
#include "NativeHandles.h"
#include "StoppableLoop.h"

#include <CoreFoundation/CoreFoundation.h>
#include <DiskArbitration/DiskArbitration.h>
#include <mach/mach.h>

namespace {

// run's results, as DiskNatives names them.
enum RunResult : jint {
    stopped = 0,      // stop ended the loop
    daemonGone = 1,   // the loop ended by itself: the daemon's connection closed
    noDaemon = -1,    // no daemon answered
    loopRunning = -2, // another disk arbitration loop runs in this process
    failed = -3,      // anything else
};

// The receiver's methods, by name and signature.
struct Method {
    const char* name;
    const char* signature;
};
constexpr Method kStarted{"started", "(I)V"};
constexpr Method kAppeared{"appeared", "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;"
                                       "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"};
constexpr Method kChanged{"changed", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;II)V"};
constexpr Method kRequested{"requested", "(ZLjava/lang/String;)I"};
constexpr Method kDone{"done", "(ZLjava/lang/String;II)V"};
constexpr Method kFailed{"failed", "(Ljava/lang/String;II)V"};
constexpr Method kComplete{"complete", "(I)V"};

// The running loop's receiver; its callbacks arrive on run's thread, inside it. One loop a
// process (DiskArbLoop.h).
struct Watch {
    JNIEnv* env = nullptr;
    jobject receiver = nullptr;
    jmethodID appeared = nullptr, changed = nullptr, requested = nullptr, done = nullptr,
              failed = nullptr, complete = nullptr;
};
Watch* watch = nullptr;

// Calls a void method of the receiver; what it throws is cleared (the receiver catches what
// its listener throws), so the loop goes on.
template <class... Args> void tell(jmethodID method, Args... args) {
    watch->env->CallVoidMethod(watch->receiver, method, args...);
    if (watch->env->ExceptionCheck()) watch->env->ExceptionClear();
}

void appeared(DiskArbDiskIdentifier disk, unsigned int flags, DiskArbMountpoint mountpoint,
              DiskArbIOContent content, DiskArbDeviceTreePath path, unsigned int, double,
              DiskArbGenericString fsType, DiskArbGenericString fsName) {
    JNIEnv* env = watch->env;
    jni::LocalString id(env, disk), mount(env, mountpoint), kind(env, content), device(env, path),
        type(env, fsType), name(env, fsName);
    tell(watch->appeared, id.get(), static_cast<jint>(flags), mount.get(), kind.get(), device.get(),
         type.get(), name.get());
}

void changed(DiskArbDiskIdentifier disk, DiskArbMountpoint mountpoint, DiskArbGenericString name,
             int flags, int success) {
    JNIEnv* env = watch->env;
    jni::LocalString id(env, disk), mount(env, mountpoint), volume(env, name);
    tell(watch->changed, id.get(), mount.get(), volume.get(), static_cast<jint>(flags),
         static_cast<jint>(success));
}

// The receiver's answer to a request: 0 for no objection, else the refusal's code.
jint answerOf(bool unmount, DiskArbDiskIdentifier disk) {
    JNIEnv* env = watch->env;
    jni::LocalString id(env, disk);
    jint answer = env->CallIntMethod(watch->receiver, watch->requested,
                                     static_cast<jboolean>(unmount), id.get());
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        answer = 0;
    }
    return answer;
}

void unmountRequested(DiskArbDiskIdentifier disk, unsigned int) {
    DiskArbUnmountPreNotifyAck_async_auto(disk, answerOf(true, disk));
}

void ejectRequested(DiskArbDiskIdentifier disk, unsigned int) {
    DiskArbEjectPreNotifyAck_async_auto(disk, answerOf(false, disk));
}

void unmounted(DiskArbDiskIdentifier disk, int error, pid_t requester) {
    jni::LocalString id(watch->env, disk);
    tell(watch->done, JNI_TRUE, id.get(), static_cast<jint>(error), static_cast<jint>(requester));
}

void ejected(DiskArbDiskIdentifier disk, int error, pid_t requester) {
    jni::LocalString id(watch->env, disk);
    tell(watch->done, JNI_FALSE, id.get(), static_cast<jint>(error), static_cast<jint>(requester));
}

void callFailed(DiskArbDiskIdentifier disk, int type, int error) {
    jni::LocalString id(watch->env, disk);
    tell(watch->failed, id.get(), static_cast<jint>(type), static_cast<jint>(error));
}

void complete(int messageType) {
    tell(watch->complete, static_cast<jint>(messageType));
}

void disconnected() {}
void willBeChecked(DiskArbDiskIdentifier, int, DiskArbIOContent) {}

// Each notification handed to the client library, its reply sent back.
void handleMessage(CFMachPortRef, void* message, CFIndex, void* info) {
    auto* reply = static_cast<mach_msg_header_t*>(info);
    DiskArbHandleMsg(static_cast<mach_msg_header_t*>(message), reply);
    mach_msg_send(reply);
}

// A method of the receiver; a failed look-up's NoSuchMethodError is cleared at once.
jmethodID methodOf(JNIEnv* env, jclass type, const Method& method) {
    jmethodID id = env->GetMethodID(type, method.name, method.signature);
    if (!id) env->ExceptionClear();
    return id;
}

void registerCallbacks() {
    DiskArbAddCallbackHandler(kDA_DISK_APPEARED_COMPLETE, reinterpret_cast<void*>(appeared), 1);
    DiskArbRegisterCallback_DiskChangedNotification(changed);
    DiskArbRegisterCallback_UnmountPreNotification(unmountRequested);
    DiskArbRegisterCallback_EjectPreNotification(ejectRequested);
    DiskArbRegisterCallback_UnmountPostNotification(unmounted);
    DiskArbRegisterCallback_EjectPostNotification(ejected);
    DiskArbRegisterCallback_CallFailedNotification(callFailed);
    DiskArbRegisterCallback_NotificationComplete(complete);
    DiskArbRegisterCallback_ClientDisconnectedNotification(disconnected);
    DiskArbRegisterCallback_DiskWillBeCheckedNotification(willBeChecked);
}

// A request's outcome: 0, an error number, the refusing client's answer, -1 without a daemon.
template <class Request> jint request(JNIEnv* env, jstring disk, Request call) {
    jni::UTF8Chars id(env, disk);
    if (!id) return id.errorNumber();
    return call(id.get());
}

// An unmount or eject request: when a client refused it, its pid into refuser[0] and its
// program, when the daemon could tell it, into program[0].
template <class Request>
jint refusable(JNIEnv* env, jstring disk, jintArray refuser, jobjectArray program, Request call) {
    jni::UTF8Chars id(env, disk);
    if (!id) return id.errorNumber();
    DiskArbRefusal refusal;
    jint status = call(id.get(), &refusal);
    if (status != 0 && refusal.pid != 0) {
        jni::storeStatus(env, refuser, refusal.pid);
        if (refusal.program[0]) jni::storeString(env, program, 0, refusal.program);
    }
    return status;
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_DiskNatives_run(JNIEnv* env, jclass,
                                                                   jobject receiver) {
    if (!receiver) return failed;
    jclass type = env->GetObjectClass(receiver);
    Watch w;
    w.env = env;
    w.receiver = receiver;
    jmethodID started = methodOf(env, type, kStarted);
    if (!started || !(w.appeared = methodOf(env, type, kAppeared)) ||
        !(w.changed = methodOf(env, type, kChanged)) ||
        !(w.requested = methodOf(env, type, kRequested)) ||
        !(w.done = methodOf(env, type, kDone)) || !(w.failed = methodOf(env, type, kFailed)) ||
        !(w.complete = methodOf(env, type, kComplete)))
        return failed;

    jni::DiskArbLoopClaim claim;
    if (!claim) return loopRunning;
    mach_port_t port = MACH_PORT_NULL;
    if (DiskArbStart(&port) != KERN_SUCCESS) return noDaemon;
    watch = &w;
    registerCallbacks();

    // The reply to each notification is written here and sent at once.
    alignas(mach_msg_header_t) char reply[1024] = {};
    CFMachPortContext context = {0, reply, nullptr, nullptr, nullptr};
    Boolean shouldFreeInfo = false;
    CFMachPortRef machPort = CFMachPortCreateWithPort(kCFAllocatorDefault, port, handleMessage,
                                                      &context, &shouldFreeInfo);
    CFRunLoopSourceRef source =
        machPort ? CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort, 0) : nullptr;
    jint result = failed;
    if (source) {
        // The daemon's answers wait on the port until the loop runs.
        DiskArbUpdateClientFlags();
        result = jni::runStoppableLoop(env, receiver, started, source) ? stopped : daemonGone;
    }
    if (source) CFRelease(source);
    if (machPort) {
        CFMachPortInvalidate(machPort);
        CFRelease(machPort);
    }
    DiskArbStop();
    watch = nullptr;
    return result;
}

JNIEXPORT void JNICALL Java_com_quenlark_quintaver_DiskNatives_stop(JNIEnv*, jclass,
                                                                    jint loopHandle) {
    jni::stopLoop(loopHandle);
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_DiskNatives_mount(JNIEnv* env, jclass,
                                                                     jstring disk) {
    return request(env, disk, DiskArbRequestMount_auto);
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_DiskNatives_unmount(JNIEnv* env, jclass,
                                                                       jstring disk,
                                                                       jintArray refuser,
                                                                       jobjectArray program) {
    return refusable(env, disk, refuser, program, [](const char* id, DiskArbRefusal* refusal) {
        return DiskArbUnmountRequestRefusal_auto(id, 0, refusal);
    });
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_DiskNatives_eject(JNIEnv* env, jclass,
                                                                     jstring disk,
                                                                     jintArray refuser,
                                                                     jobjectArray program) {
    return refusable(env, disk, refuser, program, [](const char* id, DiskArbRefusal* refusal) {
        return DiskArbEjectRequestRefusal_auto(id, 0, refusal);
    });
}

} // extern "C"
