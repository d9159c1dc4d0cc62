// SPDX-License-Identifier: Apache-2.0
// Why this thread's last IORegisterForSystemPower gave no connection, which the Mac call does
// not tell. C++ only; not Mac API.
#pragma once

namespace iokit {

enum class RegistrationFailure {
    none,        // the last registration succeeded, or none was made on this thread
    noSystemBus, // no system bus could be reached
    noLogind,    // the system bus has no logind to register with
    refused,     // the bus or logind refused the sleep inhibitor
    other,       // anything else (a bus that would not take the registration's matches...)
};

// The failure of this thread's last IORegisterForSystemPower, and the Linux errno behind it
// (0 for none).
RegistrationFailure lastRegistrationFailure(int* linuxErrno = nullptr);

} // namespace iokit
