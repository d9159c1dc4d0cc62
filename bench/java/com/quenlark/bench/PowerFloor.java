// SPDX-License-Identifier: Apache-2.0
// The floor of the power benchmark, from libQuintaverBench: a bare sd-bus client and the calls
// that drive the mock logind.
package com.quenlark.bench;

/** A bare sd-bus client on its own thread, and the mock logind's controls. */
final class PowerFloor {
    static {
        System.loadLibrary("QuintaverBench");
    }

    private PowerFloor() {}

    /** Connects, takes a sleep inhibitor ("bench-floor") and starts listening. */
    static native boolean startClient();

    static native void stopClient();

    /** When (System.nanoTime's clock) the client heard the next PrepareForSleep(true); -1 if not in time. */
    static native long nextArrival(long timeoutMs);

    /** Has the mock logind emit PrepareForSleep; returns when the request went out, or -1. */
    static native long emitPrepareForSleep(boolean start);

    /** How many inhibitors logind lists for each of `who`, from one look; null if it cannot. */
    static native int[] inhibitorsOf(String[] who);
}
