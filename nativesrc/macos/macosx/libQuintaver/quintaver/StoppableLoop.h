// SPDX-License-Identifier: Apache-2.0
// A run loop that the Java API's watchers run on their own thread and stop from any other: the
// loop is handed to Java as an owned handle (its started(int) method), so a stop that comes after
// the loop ended still names a live object, and stopLoop gives that handle back.
#pragma once
#include "JNIFrame.h"
#include "NativeHandles.h"

#include <CoreFoundation/CoreFoundation.h>
#include <jni.h>

namespace jni {

// Runs the current thread's loop with source in it until stopLoop (or a started method that
// threw) stops it, or the loop has nothing left to wait on. Whether it was stopped.
inline bool runStoppableLoop(JNIEnv* env, jobject receiver, jmethodID started,
                             CFRunLoopSourceRef source) {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    // Java owns a reference to the loop through the handle until stopLoop gives it back.
    CFRetain(loop);
    env->CallVoidMethod(receiver, started, giveHandle(loop));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        CFRunLoopStop(loop);
    }
    SInt32 ended;
    do {
        ended = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
    } while (ended == kCFRunLoopRunTimedOut || ended == kCFRunLoopRunHandledSource);
    CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
    return ended == kCFRunLoopRunStopped;
}

// Stops the loop the handle names and gives the handle back; a stale handle does nothing.
inline void stopLoop(jint loopHandle) {
    Held<CFRunLoopRef> loop(loopHandle);
    if (!loop) return;
    CFRunLoopStop(loop.get());
    releaseHandle(loopHandle);
}

} // namespace jni
