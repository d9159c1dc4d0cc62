// SPDX-License-Identifier: Apache-2.0
// System power: registering for sleep and wake notifications, answering them, and asking the
// system to sleep.
//
// On Linux the notifications come from systemd-logind over the system bus. A registration
// holds a "sleep" inhibitor lock in delay mode, so that logind waits before it suspends:
//   - logind's PrepareForSleep(true) arrives as kIOMessageSystemWillSleep; answering it
//     (IOAllowPowerChange, and IOCancelPowerChange alike) releases the lock, and the suspend
//     goes on once every registered process has answered, or after logind's bounded delay
//     (InhibitDelayMaxSec, 5 s by default) for those that do not;
//   - PrepareForSleep(false) arrives as kIOMessageSystemWillPowerOn and then
//     kIOMessageSystemHasPoweredOn, and the lock is taken again before them.
// logind asks nobody before it sleeps, so kIOMessageCanSystemSleep comes only from
// IOPMSleepSystem (and the `iopmsleep` tool), which asks every registered process first:
// see <IOKit/pwr_mgt/IOPMSleepRequest.h>. A sleep started elsewhere (the desktop's idle timer,
// the lid, `systemctl suspend`) skips the query and arrives as will-sleep.
//
// Each notification's messageArgument identifies it; the answer quotes it, and an answer
// quoting anything else changes nothing (kIOReturnBadArgument). Notifications reach the
// callback on the thread whose run loop holds the notification port's source, one at a time:
// logind's first, then the can-sleep queries (and will-not-sleeps) of each asking user in turn,
// so that no user's queries wait ahead of another's.
#pragma once
#include <IOKit/IOKitLib.h>
#include <IOKit/IOMessage.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kIOReturnNotPermitted ((IOReturn)0xe00002e2)

// Registers for system power notifications: a connection for the answers (0 when there is no
// system bus or no logind on it), the notification port to add to a run loop
// (IONotificationPortGetRunLoopSource) and a notifier for IODeregisterForSystemPower.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
// Ends the registration of *notifier (its lock released, its notifications stopped) and
// releases the notifier. The connection (IOServiceClose) and the port
// (IONotificationPortDestroy) are the caller's to give back.
IOReturn IODeregisterForSystemPower(io_object_t* notifier);

// The answer to the notification that carried notificationID.
IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);
IOReturn IOCancelPowerChange(io_connect_t kernelPort, intptr_t notificationID);

// A connection for IOPMSleepSystem (any process may ask).
io_connect_t IOPMFindPowerManagement(mach_port_t master_device_port);
// Asks every registered process whether the system may sleep, then suspends through logind,
// or, when one refused, tells all that it will not sleep (kIOReturnNotPermitted). fb is a
// connection from IOPMFindPowerManagement or IORegisterForSystemPower.
IOReturn IOPMSleepSystem(io_connect_t fb);

#ifdef __cplusplus
}
#endif
