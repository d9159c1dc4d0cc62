// SPDX-License-Identifier: Apache-2.0
// The natives of com.quenlark.quintaver.PowerNatives: a sleep watcher's loop, run on a thread
// the Java side gives it, and stopped from any other.
//
// run registers for system power notifications, tells the receiver the handle of its run loop
// (started), and runs the loop: each notification goes to the receiver's event(type, argument),
// whose answer allows or cancels a change that waits for one. stop ends the loop through that
// handle; run then gives back the registration (and with it the sleep inhibitor) and returns.
// Nothing is printed: what goes wrong is the result.
#include "JNIFrame.h"
#include "NativeHandles.h"
#include "StoppableLoop.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMApplicationName.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <IOKit/pwr_mgt/IOPMRegistrationFailure.h>
#include <cstdint>

namespace {

// run's results, as PowerNatives names them.
enum RunResult : jint {
    stopped = 0,      // stop ended the loop
    busLost = 1,      // the loop ended by itself: the bus connection went away
    noSystemBus = -1, // the registration failed: no system bus
    noLogind = -2,    // no logind on it
    refused = -3,     // the inhibitor was refused
    failed = -4,      // anything else
};

// One running loop's receiver and its methods; callbacks arrive on run's thread, inside it.
struct Watch {
    JNIEnv* env;
    jobject receiver;
    jmethodID event;
    io_connect_t connection = 0;
};

void notification(void* refcon, io_service_t, uint32_t messageType, void* messageArgument) {
    auto* watch = static_cast<Watch*>(refcon);
    auto argument = static_cast<jint>(reinterpret_cast<uintptr_t>(messageArgument));
    jboolean allow = watch->env->CallBooleanMethod(watch->receiver, watch->event,
                                                   static_cast<jint>(messageType), argument);
    // The receiver catches what its listeners throw; anything left (an error of the VM) is
    // cleared so that the loop goes on, and the change allowed.
    if (watch->env->ExceptionCheck()) {
        watch->env->ExceptionClear();
        allow = JNI_TRUE;
    }
    auto id = reinterpret_cast<intptr_t>(messageArgument);
    if (allow)
        IOAllowPowerChange(watch->connection, id);
    else
        IOCancelPowerChange(watch->connection, id);
}

jint failureResult() {
    switch (iokit::lastRegistrationFailure()) {
    case iokit::RegistrationFailure::noSystemBus:
        return noSystemBus;
    case iokit::RegistrationFailure::noLogind:
        return noLogind;
    case iokit::RegistrationFailure::refused:
        return refused;
    default:
        return failed;
    }
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_PowerNatives_run(JNIEnv* env, jclass,
                                                                    jobject receiver,
                                                                    jstring applicationName) {
    if (!receiver) return failed;
    jclass receiverClass = env->GetObjectClass(receiver);
    // A failed look-up leaves a NoSuchMethodError pending, cleared before any other JNI call.
    jmethodID started = env->GetMethodID(receiverClass, "started", "(I)V");
    if (!started) {
        env->ExceptionClear();
        return failed;
    }
    jmethodID event = env->GetMethodID(receiverClass, "event", "(II)Z");
    if (!event) {
        env->ExceptionClear();
        return failed;
    }
    {
        jni::UTF8Chars name(env, applicationName);
        if (name) iokit::setApplicationName(name.get());
    }
    Watch watch{env, receiver, event};
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    watch.connection = IORegisterForSystemPower(&watch, &port, notification, &notifier);
    if (watch.connection == 0) return failureResult();

    bool wasStopped =
        jni::runStoppableLoop(env, receiver, started, IONotificationPortGetRunLoopSource(port));
    IODeregisterForSystemPower(&notifier);
    IOServiceClose(watch.connection);
    IONotificationPortDestroy(port);
    return wasStopped ? stopped : busLost;
}

JNIEXPORT void JNICALL Java_com_quenlark_quintaver_PowerNatives_stop(JNIEnv*, jclass,
                                                                     jint loopHandle) {
    jni::stopLoop(loopHandle);
}

} // extern "C"
