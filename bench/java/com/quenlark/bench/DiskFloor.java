// SPDX-License-Identifier: Apache-2.0
// The disk benchmark's eject request, from libQuintaverBench: the platform call made in this JVM.
package com.quenlark.bench;

/** DiskArbEjectRequest_auto, called from C in this process (the natives have no eject call). */
final class DiskFloor {
    static {
        System.loadLibrary("QuintaverBench");
    }

    private DiskFloor() {}

    /**
     * Asks the daemon named by QUINTAVER_DISKARB_SOCKET to eject the disk and waits for the
     * outcome: 0, an error number, or -1 when no daemon answers.
     */
    static native int ejectRequest(String disk);
}
