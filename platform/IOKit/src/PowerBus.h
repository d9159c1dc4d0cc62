// SPDX-License-Identifier: Apache-2.0
// The names on the system bus that system power uses: logind's, and those of the interface
// by which registered processes are asked before a sleep request (platform/IOKit/dbus/).
#pragma once

namespace iokit::bus {

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Every registered process owns a name of this prefix followed by ".c<pid>_<16 random hex
// digits>", and serves the interface at kPowerPath:
//   method CanSystemSleep(u request) -> (b allow)   answered once the application answers;
//                                                   refused at once, for that asker alone,
//                                                   past its user's bound of open queries;
//                                                   each asking user's queries wait in a line
//                                                   of their own, the lines taking turns, and
//                                                   queries of one request are one question
//   signal SystemWillNotSleep(u request)           broadcast by the requester when one
//                                                   refused; heard only from a process that
//                                                   asked that request
// The bus policy lets users send the method only to owners of names under this prefix.
inline constexpr const char* kClientPrefix = "com.quenlark.Quintaver.Power.Client.";
inline constexpr const char* kPowerInterface = "com.quenlark.Quintaver.Power";
inline constexpr const char* kPowerPath = "/com/quenlark/Quintaver/Power";

} // namespace iokit::bus
