// SPDX-License-Identifier: Apache-2.0
// Power management: runPowerManagementLoop registers for system power notifications and runs
// the calling thread's run loop; each sleep or wake notification becomes a Java event handed
// to the power manager's firePowerManagementEvent, whose answer allows or cancels the change.
#include "Diagnostics.h"
#include "JNIFrame.h"
#include "OurJVM.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSBundle.h>
#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMApplicationName.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The system property an application names itself by in the desktop's list of what delays
// sleep.
constexpr const char* kApplicationNameProperty = "quintaver.application.name";

// What the JVM runs, by the launcher's command (sun.java.command): a jar's file name without
// ".jar", or the main class's simple name; "" when it cannot be told.
std::string mainClassName(JNIEnv* env) {
    std::string command = jni::systemProperty(env, "sun.java.command");
    std::string target = command.substr(0, command.find(' '));
    if (target.size() > 4 && target.compare(target.size() - 4, 4, ".jar") == 0) {
        target.erase(target.size() - 4);
        return target.substr(target.rfind('/') + 1);
    }
    return target.substr(target.rfind('.') + 1);
}

// The name the desktop lists this application under: the system property when set, else the
// main bundle's display name or name, else the main class; "" for the process's own name.
std::string applicationName(JNIEnv* env) {
    std::string name = jni::systemProperty(env, kApplicationNameProperty);
    if (!name.empty()) return name;
    const NSBundle* bundle = NSBundleGetMainBundle();
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
        if (const char* value = NSBundleGetInfoString(bundle, key); value && *value) return value;
    return mainClassName(env);
}

io_connect_t root_port = 0;
jobject powerManager = nullptr;
// The state above holds one loop: a second call while one runs would overwrite the first
// one's connection and receiver, so it is turned away.
std::atomic<bool> loopRunning{false};

struct LoopClaim {
    ~LoopClaim() { loopRunning.store(false); }
};

// A local reference deleted when the holder goes: each notification runs inside the loop
// native's call, where references would otherwise pile up for as long as the loop runs.
template <class Ref> class Local {
  public:
    Local(JNIEnv* env, Ref ref) : env_(env), ref_(ref) {}
    ~Local() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    Ref get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

  private:
    JNIEnv* env_;
    Ref ref_;
};

const char* eventClassPath(uint32_t messageType) {
    switch (messageType) {
    case kIOMessageCanSystemSleep:
        return "com/quenlark/util/powermanagement/CanSystemSleep";
    case kIOMessageSystemWillSleep:
        return "com/quenlark/util/powermanagement/SystemWillSleep";
    case kIOMessageSystemWillNotSleep:
        return "com/quenlark/util/powermanagement/SystemWillNotSleep";
    case kIOMessageSystemHasPoweredOn:
        return "com/quenlark/util/powermanagement/SystemHasPoweredOn";
    default:
        return nullptr;
    }
}

// The low 32 bits of a reference or identifier, as the trace shows them.
unsigned low32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

void trace(const char* line) {
    jni::diagnostic("%s", line);
    jni::flushDiagnostics();
}

// A failed look-up or a handler that threw leaves an exception pending: it is described and
// cleared, and the change allowed, so that later notifications still arrive.
bool failed(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    jni::describeAndClearException(env);
    return true;
}

void allow(void* messageArgument) {
    IOAllowPowerChange(root_port, reinterpret_cast<intptr_t>(messageArgument));
    jni::flushDiagnostics();
}

void callback(void*, io_service_t, uint32_t messageType, void* messageArgument) {
    jni::diagnostic("messageType %08lx, arg %08lx\n", static_cast<unsigned long>(messageType),
                    static_cast<unsigned long>(low32(messageArgument)));
    jni::flushDiagnostics();
    assert(ourJVM && "runPowerManagementLoop stores the VM before it registers");
    JNIEnv* env = nullptr;
    jint status = ourJVM->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    if (status != JNI_OK) {
        jni::diagnostic("Got return status %d from GetEnv\n", status);
        jni::flushDiagnostics();
        return;
    }
    trace("Getting event class\n");
    const char* path = eventClassPath(messageType);
    Local<jclass> eventClass(env, path ? env->FindClass(path) : nullptr);
    if (failed(env) || !eventClass) return allow(messageArgument);

    trace("Getting constructor\n");
    jmethodID constructor = env->GetMethodID(eventClass.get(), "<init>", "(Ljava/lang/Object;I)V");
    if (failed(env) || !constructor) return allow(messageArgument);
    Local<jobject> eventObj(env, env->NewObject(eventClass.get(), constructor, powerManager,
                                                static_cast<jint>(low32(messageArgument))));
    if (failed(env) || !eventObj) return allow(messageArgument);

    trace("Getting powerManagerClass\n");
    Local<jclass> powerManagerClass(env, env->GetObjectClass(powerManager));
    trace("Getting handler\n");
    jmethodID handler =
        env->GetMethodID(powerManagerClass.get(), "firePowerManagementEvent",
                         "(Lcom/quenlark/util/powermanagement/PowerManagementEvent;)Z");
    if (failed(env) || !handler) return allow(messageArgument);

    jni::diagnostic("calling firePowerManagementEvent env=%x, powerManager=%x, handler=%x, "
                    "eventObj=%x\n",
                    low32(env), low32(powerManager), low32(handler), low32(eventObj.get()));
    jni::flushDiagnostics();
    jboolean returnVal = env->CallBooleanMethod(powerManager, handler, eventObj.get());
    if (failed(env)) return allow(messageArgument);
    jni::diagnostic("returnVal = %d\n", returnVal ? 1 : 0);
    if (returnVal)
        IOAllowPowerChange(root_port, reinterpret_cast<intptr_t>(messageArgument));
    else
        IOCancelPowerChange(root_port, reinterpret_cast<intptr_t>(messageArgument));
    jni::flushDiagnostics();
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXPowerManager_runPowerManagementLoop(JNIEnv* env,
                                                                              jobject self) {
    jni::readDiagnosticsSetting(env);
    if (loopRunning.exchange(true)) {
        trace("FAILURE: runPowerManagementLoop() is running already\n");
        return 1;
    }
    LoopClaim claim;
    env->GetJavaVM(&ourJVM);
    iokit::setApplicationName(applicationName(env));
    jni::diagnostic("\nAttempting to register for system power notifications\n");
    IONotificationPortRef notifyPortRef = nullptr;
    io_object_t notifierObject = 0;
    root_port = IORegisterForSystemPower(nullptr, &notifyPortRef, callback, &notifierObject);
    if (root_port == 0) {
        jni::diagnostic("IORegisterForSystemPower failed\n");
        jni::flushDiagnostics();
        return 1;
    }
    jni::diagnostic("Registration successful\n");
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(notifyPortRef),
                       kCFRunLoopDefaultMode);
    jni::diagnostic("waiting...\n");
    jni::diagnostic("Look at the two IOKit header files for details\n");
    jni::diagnostic("#include <IOKit/pwr_mgt/IOPMLib.h>, #include <IOKit/IOMessage.h>\n");
    jni::flushDiagnostics();
    powerManager = self;
    CFRunLoopRun();

    // The loop ends only when the bus went away: the registration and the receiver, a local
    // reference of this call, go with it, so a later call starts afresh.
    powerManager = nullptr;
    IODeregisterForSystemPower(&notifierObject);
    IOServiceClose(root_port);
    IONotificationPortDestroy(notifyPortRef);
    root_port = 0;
    return 0;
}

} // extern "C"
