// SPDX-License-Identifier: Apache-2.0
// The natives of the sleep watcher's loop.
package com.quenlark.quintaver;

/** Natives of system power: a watcher's loop, and its end. */
final class PowerNatives {
    /** run's results: the loop was stopped, or ended by itself when the bus went away. */
    static final int STOPPED = 0;
    static final int BUS_LOST = 1;
    /** run's results when the registration failed. */
    static final int NO_SYSTEM_BUS = -1;
    static final int NO_LOGIND = -2;
    static final int REFUSED = -3;
    static final int FAILED = -4;

    // The notifications' message types.
    static final int CAN_SYSTEM_SLEEP = 0xe0000270;
    static final int SYSTEM_WILL_SLEEP = 0xe0000280;
    static final int SYSTEM_WILL_NOT_SLEEP = 0xe0000290;
    static final int SYSTEM_HAS_POWERED_ON = 0xe0000300;
    static final int SYSTEM_WILL_POWER_ON = 0xe0000320;

    private PowerNatives() {}

    /**
     * Registers under the application's name and runs the loop on this thread: the receiver's
     * {@code started(int loopHandle)} once registered, then {@code boolean event(int type, int
     * argument)} for each notification, whose answer allows or cancels the change. Returns one
     * of the results above.
     */
    static native int run(Object receiver, String applicationName);

    /** Ends the loop a handle from started names, and gives the handle back. */
    static native void stop(int loopHandle);
}
