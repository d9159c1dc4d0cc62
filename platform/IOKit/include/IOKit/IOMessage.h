// SPDX-License-Identifier: Apache-2.0
// The message types that IOKit's interest notifications carry; here those of system power.
#pragma once
#include <stdint.h>

// The system may sleep if nobody objects: answer with IOAllowPowerChange or IOCancelPowerChange.
#define kIOMessageCanSystemSleep ((uint32_t)0xe0000270)
// The system is going to sleep: answer with IOAllowPowerChange (or IOCancelPowerChange, which
// counts the same: a sleep that has begun cannot be refused).
#define kIOMessageSystemWillSleep ((uint32_t)0xe0000280)
// Someone refused a can-sleep query: the system stays awake. No answer is needed.
#define kIOMessageSystemWillNotSleep ((uint32_t)0xe0000290)
// The system is waking up; kIOMessageSystemHasPoweredOn follows. No answer is needed.
#define kIOMessageSystemWillPowerOn ((uint32_t)0xe0000320)
// The system has woken up. No answer is needed.
#define kIOMessageSystemHasPoweredOn ((uint32_t)0xe0000300)
