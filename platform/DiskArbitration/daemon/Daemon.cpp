// SPDX-License-Identifier: Apache-2.0
// The disk arbitration daemon: its service set up, then run until it is told to stop.
#include "Daemon.h"
#include "Service.h"

namespace diskarb {

int Daemon::run() {
    Service service(options_);
    if (!service.setUp()) return kDaemonFailed;
    return service.run();
}

} // namespace diskarb
