// SPDX-License-Identifier: Apache-2.0
// The system power calls: registrations (PowerRegistration) behind port names, their
// notification ports as run-loop sources on the bus connection's descriptor, and the answers.
#include "PowerRegistration.h"

#include <CoreFoundation/CFFileDescriptor.h>
#include <CoreFoundation/CFRef.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <IOKit/pwr_mgt/IOPMRegistrationFailure.h>
#include <IOKit/pwr_mgt/IOPMSleepRequest.h>

#include <cerrno>
#include <memory>

using iokit::PowerConnection;
using iokit::PowerNotifier;
using iokit::PowerRegistration;

// Holds the registration it shares with the connection and notifier names, the CF wrapper of the
// bus descriptor, and the run-loop source made from it. The port is the wrapper's info pointer, so
// IONotificationPortDestroy invalidates the wrapper before freeing the port.
struct IONotificationPort {
    std::shared_ptr<PowerRegistration> registration;
    cf::CFRef<CFFileDescriptorRef> descriptor;
    cf::CFRef<CFRunLoopSourceRef> source;
};

namespace {

// The run loop found the bus readable: serve it, then wait for more.
void portReady(CFFileDescriptorRef descriptor, CFOptionFlags, void* info) {
    auto* port = static_cast<IONotificationPort*>(info);
    // The read callback fires once per enabling, so it is enabled again after each service that
    // keeps the registration alive.
    if (port->registration->service())
        CFFileDescriptorEnableCallBacks(descriptor, kCFFileDescriptorReadCallBack);
    else
        // The bus went away (or the registration ended): the source leaves the run loop
        // instead of waking it for ever.
        CFFileDescriptorInvalidate(descriptor);
}

std::shared_ptr<PowerRegistration> registrationOf(io_connect_t connection) {
    auto object = mach::lookup<PowerConnection>(connection);
    return object ? object->registration : nullptr;
}

IOReturn answer(io_connect_t connection, intptr_t notificationID, bool allow) {
    auto registration = registrationOf(connection);
    if (!registration) return kIOReturnBadArgument;
    // notificationID comes back as the intptr_t the callback's argument was given in. A negative
    // value or one above 32 bits cannot be a message argument: -1, for example, becomes
    // UINTPTR_MAX and is refused.
    auto argument = static_cast<uintptr_t>(notificationID);
    if (argument > UINT32_MAX) return kIOReturnBadArgument;
    return registration->answer(static_cast<uint32_t>(argument), allow);
}

// Why this thread's last registration failed.
struct Failure {
    iokit::RegistrationFailure kind = iokit::RegistrationFailure::none;
    int linuxErrno = 0;
};
// Per thread, so registrations on other threads do not overwrite the reason this thread reads.
thread_local Failure lastFailure;

} // namespace

iokit::RegistrationFailure iokit::lastRegistrationFailure(int* linuxErrno) {
    if (linuxErrno) *linuxErrno = lastFailure.linuxErrno;
    return lastFailure.kind;
}

extern "C" {

io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier) {
    if (!thePortRef || !callback || !notifier) {
        lastFailure = {iokit::RegistrationFailure::other, EINVAL};
        return IO_OBJECT_NULL;
    }
    auto registration = std::make_shared<PowerRegistration>(callback, refcon);
    // open records the failure kind itself; on error it returns a negative errno, so -13, for
    // example, is kept as 13.
    int opened = registration->open(&lastFailure.kind);
    if (opened < 0) {
        lastFailure.linuxErrno = -opened;
        return IO_OBJECT_NULL;
    }
    lastFailure = {iokit::RegistrationFailure::other, 0}; // until the registration is whole

    auto port = std::make_unique<IONotificationPort>();
    port->registration = registration;
    CFFileDescriptorContext context = {0, port.get(), nullptr, nullptr, nullptr};
    port->descriptor = cf::CFRef<CFFileDescriptorRef>::adopt(CFFileDescriptorCreate(
        kCFAllocatorDefault, registration->descriptor(), false, portReady, &context));
    // From here on a failure leaves lastFailure as other with errno 0, and the port, with its
    // share of the registration, is freed by its unique_ptr.
    if (!port->descriptor) return IO_OBJECT_NULL;
    CFFileDescriptorEnableCallBacks(port->descriptor.get(), kCFFileDescriptorReadCallBack);
    port->source = cf::CFRef<CFRunLoopSourceRef>::adopt(
        CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, port->descriptor.get(), 0));
    if (!port->source) return IO_OBJECT_NULL;

    io_connect_t connection = mach::insertName(std::make_shared<PowerConnection>(registration));
    if (connection == MACH_PORT_NULL) return IO_OBJECT_NULL;
    io_object_t made = mach::insertName(std::make_shared<PowerNotifier>(registration));
    // The connection name is given back, so no connection is left behind without a notifier.
    if (made == MACH_PORT_NULL) {
        mach::addReferences(connection, -1);
        return IO_OBJECT_NULL;
    }
    *notifier = made;
    *thePortRef = port.release();
    // Cleared only once every name and the port are made.
    lastFailure = {};
    return connection;
}

IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
    if (!notifier) return kIOReturnBadArgument;
    auto object = mach::lookup<PowerNotifier>(*notifier);
    if (!object) return kIOReturnBadArgument;
    // The registration is shared, so closing it here ends it for the connection and the
    // notification port too, though those remain the caller's to release.
    object->registration->close();
    mach::addReferences(*notifier, -1);
    *notifier = IO_OBJECT_NULL;
    return kIOReturnSuccess;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
    return notify ? notify->source.get() : nullptr;
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
    if (!notify) return;
    // The source stops calling back into a port that is gone.
    CFFileDescriptorInvalidate(notify->descriptor.get());
    // Deleting the port drops its share of the registration along with the descriptor wrapper and
    // the source.
    delete notify;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    if (!mach::lookup<PowerConnection>(connect)) return kIOReturnBadArgument;
    return mach::addReferences(connect, -1);
}

IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID) {
    return answer(kernelPort, notificationID, true);
}

IOReturn IOCancelPowerChange(io_connect_t kernelPort, intptr_t notificationID) {
    return answer(kernelPort, notificationID, false);
}

// A connection without a registration: IOPMSleepSystem takes it, but any answer sent through it
// gives kIOReturnBadArgument, since registrationOf finds no registration.
io_connect_t IOPMFindPowerManagement(mach_port_t) {
    return mach::insertName(std::make_shared<PowerConnection>(nullptr));
}

IOReturn IOPMSleepSystem(io_connect_t fb) {
    if (!mach::lookup<PowerConnection>(fb)) return kIOReturnBadArgument;
    // Any PowerConnection is accepted, whether registered or not. The request waits on this thread
    // for the default answer bound at most.
    return iokit::requestSystemSleep().status;
}

} // extern "C"
