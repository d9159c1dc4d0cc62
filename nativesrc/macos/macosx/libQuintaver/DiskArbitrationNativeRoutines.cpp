// SPDX-License-Identifier: Apache-2.0
// Disk arbitration: runDiskArbLoop connects to Disk Arbitration for a Java client object and
// runs the calling thread's run loop, in which each notification reaches a native callback
// below and, through it, the client's Java method; DiskArbRequestMount_auto asks for a mount.
#include "Diagnostics.h"
#include "DiskArbLoop.h"
#include "JNIFrame.h"
#include "OurJVM.h"

#include <CoreFoundation/CoreFoundation.h>
#include <DiskArbitration/DiskArbitration.h>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <mach/mach.h>

namespace {

// The client object whose Java methods the callbacks call. It is the local reference
// runDiskArbLoop was given, so it is usable only while that native call lasts, which is as long as
// its run loop runs.
jobject diskArbClient = nullptr;
// Filled by DiskArbStart. It is the Mach port whose messages the run loop hands to
// MyHandleMachMessage.
mach_port_t diskArbitrationPort = MACH_PORT_NULL;
// The reply buffer DiskArbHandleMsg fills for each incoming message and mach_msg_send then sends.
// It is allocated once with msgSendBufLength bytes and reused by every message and every later
// run.
mach_msg_header_t* msgSendBufPtr = nullptr;
constexpr int msgSendBufLength = 1024;
// The answer to every unmount and eject pre-notification: no objection.
constexpr int refuse = 0;
// The state above holds one loop: a second call while one runs (or while the Java API's disk
// watcher runs, which shares the client library's callbacks) would hand the first loop's
// callbacks another thread's local reference, so it is turned away (DiskArbLoop.h).

} // namespace

// Each id is filled by runDiskArbLoop from callbackMethods. An id stays null when the client's
// class lacks that method, and callClient then calls nothing.
jmethodID DiskApproval_callbackMID = nullptr;
jmethodID unrecognizedCallbackMID = nullptr;
jmethodID UnknownFS_callbackMID = nullptr;
jmethodID DiskWillbeChecked_callbackMID = nullptr;
jmethodID CallFailed_callbackMID = nullptr;
jmethodID CallSucceeded_callbackMID = nullptr;
jmethodID reserveCallbackMID = nullptr;
jmethodID callbackMID = nullptr;
jmethodID DiskAppearedComplete_callbackMID = nullptr;
jmethodID UnmountPreNotification_callbackMID = nullptr;
jmethodID DiskApprovedAck_callbackMID = nullptr;
jmethodID UnmountPostNotification_callbackMID = nullptr;
jmethodID EjectPreNotification_callbackMID = nullptr;
jmethodID ClientDisconnected_callbackMID = nullptr;
jmethodID EjectPostNotification_callbackMID = nullptr;
jmethodID DiskChanged_callbackMID = nullptr;
jmethodID NotificationComplete_callbackMID = nullptr;

namespace {

// One row for each Java callback: the name and JNI signature to look up, where the id goes, and
// the name the failure line prints.
struct CallbackMethod {
    const char* name;
    const char* signature;
    jmethodID* id;
    const char* idName;
};

// The signatures must match the Java methods exactly, or GetMethodID fails. The id variable need
// not share the Java name: DiskAppeared2_callback fills callbackMID.
const CallbackMethod callbackMethods[] = {
    {"DiskApproval_callback",
     "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIIILjava/lang/"
     "String;)V",
     &DiskApproval_callbackMID, "DiskApproval_callbackMID"},
    {"unrecognizedCallback", "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;III)V",
     &unrecognizedCallbackMID, "unrecognizedCallbackMID"},
    {"UnknownFS_callback", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;III)V",
     &UnknownFS_callbackMID, "UnknownFS_callbackMID"},
    {"DiskWillbeChecked_callback", "(Ljava/lang/String;ILjava/lang/String;)V",
     &DiskWillbeChecked_callbackMID, "DiskWillbeChecked_callbackMID"},
    {"CallFailed_callback", "(Ljava/lang/String;II)V", &CallFailed_callbackMID,
     "CallFailed_callbackMID"},
    {"CallSucceeded_callback", "(Ljava/lang/String;I)V", &CallSucceeded_callbackMID,
     "CallSucceeded_callbackMID"},
    {"reserveCallback", "(Ljava/lang/String;II)V", &reserveCallbackMID, "reserveCallbackMID"},
    {"DiskAppeared2_callback",
     "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;I)V", &callbackMID,
     "callbackMID"},
    {"DiskAppearedComplete_callback",
     "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;IDLjava/lang/"
     "String;Ljava/lang/String;)V",
     &DiskAppearedComplete_callbackMID, "DiskAppearedComplete_callbackMID"},
    {"UnmountPreNotification_callback", "(Ljava/lang/String;I)V",
     &UnmountPreNotification_callbackMID, "UnmountPreNotification_callbackMID"},
    {"DiskApprovedAck_callback", "(Ljava/lang/String;I)V", &DiskApprovedAck_callbackMID,
     "DiskApprovedAck_callbackMID"},
    {"UnmountPostNotification_callback", "(Ljava/lang/String;II)V",
     &UnmountPostNotification_callbackMID, "UnmountPostNotification_callbackMID"},
    {"EjectPreNotification_callback", "(Ljava/lang/String;I)V", &EjectPreNotification_callbackMID,
     "EjectPreNotification_callbackMID"},
    {"ClientDisconnected_callback", "()V", &ClientDisconnected_callbackMID,
     "ClientDisconnected_callbackMID"},
    {"EjectPostNotification_callback", "(Ljava/lang/String;II)V",
     &EjectPostNotification_callbackMID, "EjectPostNotification_callbackMID"},
    {"DiskChanged_callback", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;II)V",
     &DiskChanged_callbackMID, "DiskChanged_callbackMID"},
    {"NotificationComplete_callback", "(I)V", &NotificationComplete_callbackMID,
     "NotificationComplete_callbackMID"},
};

// The loop thread's environment, or null (the line printed) when the VM does not give it.
JNIEnv* callbackEnvironment() {
    assert(ourJVM && "runDiskArbLoop stores the VM before it registers a callback");
    JNIEnv* env = nullptr;
    // The callbacks run from CFRunLoopRun inside runDiskArbLoop, on the thread that entered that
    // native. GetEnv hands back that thread's environment without attaching anything.
    jint status = ourJVM->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    if (status != JNI_OK) {
        jni::diagnostic("Got return status %d from GetEnv\n", status);
        jni::flushDiagnostics();
        return nullptr;
    }
    return env;
}

// Calls the client's method, if it has one; what it throws is described and cleared so the
// loop goes on with the next event.
template <class... Args> void callClient(JNIEnv* env, jmethodID method, Args... args) {
    // A method the client's class lacks was left null at set-up and is skipped.
    if (!method) return;
    env->CallVoidMethod(diskArbClient, method, args...);
    jni::describeAndClearException(env);
}

// Unsigned values cross as jint bit for bit: a flags value of 0x80000000 reaches Java as
// -2147483648. Each LocalString deletes its reference when the callback returns, so the local
// references do not pile up over a long loop. A null C string gives a null Java string.
void DiskAppearedComplete_callback(DiskArbDiskIdentifier diskIdentifier, unsigned int flags,
                                   DiskArbMountpoint mountpoint, DiskArbIOContent ioContent,
                                   DiskArbDeviceTreePath deviceTreePath,
                                   unsigned int sequenceNumber, double timeAppeared,
                                   DiskArbGenericString fsType, DiskArbGenericString fsName) {
    JNIEnv* env = callbackEnvironment();
    if (!env) return;
    jni::LocalString disk(env, diskIdentifier);
    jni::LocalString mount(env, mountpoint);
    jni::LocalString content(env, ioContent);
    jni::LocalString path(env, deviceTreePath);
    jni::LocalString type(env, fsType);
    jni::LocalString name(env, fsName);
    callClient(env, DiskAppearedComplete_callbackMID, disk.get(), static_cast<jint>(flags),
               mount.get(), content.get(), path.get(), static_cast<jint>(sequenceNumber),
               static_cast<jdouble>(timeAppeared), type.get(), name.get());
}

// Java is never called here. The pre-notification is acknowledged at once with refuse, so no
// unmount is ever objected to.
void UnmountPreNotification_callback(DiskArbDiskIdentifier diskIdentifier, unsigned int) {
    DiskArbUnmountPreNotifyAck_async_auto(diskIdentifier, refuse);
}

void UnmountPostNotification_callback(DiskArbDiskIdentifier diskIdentifier, int errorCode,
                                      pid_t pid) {
    JNIEnv* env = callbackEnvironment();
    if (!env) return;
    jni::LocalString disk(env, diskIdentifier);
    callClient(env, UnmountPostNotification_callbackMID, disk.get(), static_cast<jint>(errorCode),
               static_cast<jint>(pid));
}

void EjectPreNotification_callback(DiskArbDiskIdentifier diskIdentifier, unsigned int flags) {
    JNIEnv* env = callbackEnvironment();
    if (!env) return;
    {
        // The block deletes the disk string's reference before the acknowledgement is sent.
        jni::LocalString disk(env, diskIdentifier);
        callClient(env, EjectPreNotification_callbackMID, disk.get(), static_cast<jint>(flags));
    }
    // The acknowledgement is sent only after the client's method has returned. It is always
    // refuse, whatever the client did.
    DiskArbEjectPreNotifyAck_async_auto(diskIdentifier, refuse);
}

void EjectPostNotification_callback(DiskArbDiskIdentifier diskIdentifier, int errorCode,
                                    pid_t pid) {
    JNIEnv* env = callbackEnvironment();
    if (!env) return;
    jni::LocalString disk(env, diskIdentifier);
    callClient(env, EjectPostNotification_callbackMID, disk.get(), static_cast<jint>(errorCode),
               static_cast<jint>(pid));
}

void NotificationComplete_callback(int messageType) {
    JNIEnv* env = callbackEnvironment();
    if (!env) return;
    callClient(env, NotificationComplete_callbackMID, static_cast<jint>(messageType));
}

// Events this client takes no part in.
void CallFailed_callback(DiskArbDiskIdentifier, int, int) {}
void ClientDisconnected_callback() {}
void DiskChanged_callback(DiskArbDiskIdentifier, DiskArbMountpoint, DiskArbGenericString, int,
                          int) {}
void DiskWillbeChecked_callback(DiskArbDiskIdentifier, int, DiskArbIOContent) {}

// The run loop calls this on its own thread, one message at a time, so the single shared reply
// buffer is filled and sent before the next message arrives. DiskArbHandleMsg dispatches the
// message to the callbacks registered above.
void MyHandleMachMessage(CFMachPortRef, void* msg, CFIndex, void*) {
    assert(msgSendBufPtr && "the reply buffer is made before the port joins the run loop");
    DiskArbHandleMsg(static_cast<mach_msg_header_t*>(msg), msgSendBufPtr);
    mach_msg_send(msgSendBufPtr);
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_diskarbclient_DiskArbitrationNativeRoutines_runDiskArbLoop(
    JNIEnv* env, jclass, jobject client) {
    // The setting is read before anything can print, the "running already" line included.
    jni::readDiagnosticsSetting(env);
    if (!client) return;
    // The claim is held until this native returns, after CFRunLoopRun ends. Every early return
    // below gives it back.
    jni::DiskArbLoopClaim claim;
    if (!claim) {
        jni::diagnostic("FAILURE: runDiskArbLoop() is running already\n");
        jni::flushDiagnostics();
        return;
    }
    // The client is stored only once the claim is held, so a turned-away call never replaces the
    // running loop's client.
    diskArbClient = client;
    // callbackEnvironment reads the VM from ourJVM.
    env->GetJavaVM(&ourJVM);
    jclass clientClass = env->GetObjectClass(diskArbClient);
    for (const CallbackMethod& method : callbackMethods) {
        *method.id = env->GetMethodID(clientClass, method.name, method.signature);
        if (!*method.id) {
            // The message is kept in its exact words.
            jni::diagnostic("Failed to retried method id for %s\n", method.idName);
            jni::flushDiagnostics();
            // The failed look-up left a NoSuchMethodError pending; the set-up goes on.
            env->ExceptionClear();
        }
    }

    // On failure the native returns with the method ids already filled and the claim given back.
    kern_return_t status = DiskArbStart(&diskArbitrationPort);
    if (status != KERN_SUCCESS) {
        jni::diagnostic("FAILURE: DiskArbStart() -> %d\n", status);
        jni::flushDiagnostics();
        return;
    }

    // Every callback is registered before DiskArbUpdateClientFlags is called and before the port
    // joins the run loop, so no message can reach an unregistered handler.
    DiskArbRegisterCallback_CallFailedNotification(CallFailed_callback);
    DiskArbRegisterCallback_UnmountPreNotification(UnmountPreNotification_callback);
    DiskArbRegisterCallback_UnmountPostNotification(UnmountPostNotification_callback);
    DiskArbRegisterCallback_EjectPreNotification(EjectPreNotification_callback);
    DiskArbRegisterCallback_EjectPostNotification(EjectPostNotification_callback);
    DiskArbRegisterCallback_ClientDisconnectedNotification(ClientDisconnected_callback);
    DiskArbRegisterCallback_DiskChangedNotification(DiskChanged_callback);
    DiskArbRegisterCallback_NotificationComplete(NotificationComplete_callback);
    DiskArbRegisterCallback_DiskWillBeCheckedNotification(DiskWillbeChecked_callback);
    // The disk-appeared event has no typed registration here. It goes through the generic handler,
    // with the function cast to void*.
    DiskArbAddCallbackHandler(kDA_DISK_APPEARED_COMPLETE,
                              reinterpret_cast<void*>(DiskAppearedComplete_callback), 0);

    DiskArbUpdateClientFlags();

    // One reply buffer for the process: a rerun reuses it (it is never freed, because a
    // source of an earlier run may still be in this thread's run loop and write into it).
    if (!msgSendBufPtr)
        msgSendBufPtr = static_cast<mach_msg_header_t*>(std::malloc(msgSendBufLength));
    // This is reached only when malloc failed on the first run that needed the buffer.
    if (!msgSendBufPtr) {
        jni::diagnostic("FAILURE: msgSendBufPtr = malloc(%d)\n", msgSendBufLength);
        jni::flushDiagnostics();
        return;
    }

    // The context is all zero, so no info pointer reaches MyHandleMachMessage.
    CFMachPortContext context = {0, nullptr, nullptr, nullptr, nullptr};
    Boolean shouldFreeInfo = false;
    CFMachPortRef port = CFMachPortCreateWithPort(kCFAllocatorDefault, diskArbitrationPort,
                                                  MyHandleMachMessage, &context, &shouldFreeInfo);
    if (!port) {
        jni::diagnostic("FAILURE: could not create CFMachPort\n");
        return;
    }
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
    if (!source) {
        jni::diagnostic("FAILURE: could not create CFRunLoopSource\n");
        CFRelease(port);
        return;
    }
    // The source joins only the current thread's run loop, in the default mode. The run loop
    // retains the source, so the references made here can be dropped.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(port);
    CFRelease(source);
    // This blocks until the run loop is stopped or has no sources left. Only then do the claim and
    // diskArbClient stop being in use.
    CFRunLoopRun();
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_diskarbclient_DiskArbitrationNativeRoutines_DiskArbRequestMount_1auto(
    JNIEnv* env, jclass, jstring diskID) {
    // A null identifier is refused before any conversion is attempted.
    if (!diskID) return jni::refused;
    jni::UTF8Chars disk(env, diskID);
    // A string with U+0000, an unpaired surrogate or more than 65536 units is also refused (-1).
    if (!disk) return jni::refused;
    // The platform call's own result is returned unchanged.
    return DiskArbRequestMount_auto(disk);
}

} // extern "C"
