// SPDX-License-Identifier: Apache-2.0
// The natives of disks: a watcher's loop and its end, and the disk requests.
package com.quenlark.quintaver;

/** Natives of Disk Arbitration for the Java API. */
final class DiskNatives {
    /** run's results: stopped, or ended when the daemon's connection closed. */
    static final int STOPPED = 0;
    static final int DAEMON_GONE = 1;
    /** run's results when it could not start. */
    static final int NO_DAEMON = -1;
    static final int LOOP_RUNNING = -2;
    static final int FAILED = -3;

    /** A request's outcome when no daemon answered. */
    static final int NO_ANSWER = -1;

    /** The message type of complete() once every disk known has been told. */
    static final int DISKS_LISTED = 25;

    private DiskNatives() {}

    /**
     * Connects and runs the loop on this thread, calling the receiver's started(int loopHandle),
     * appeared, changed, requested (its answer: 0 or a refusal's code), done, failed and
     * complete. Returns one of the results above.
     */
    static native int run(Object receiver);

    /** Ends the loop a handle from started names, and gives the handle back. */
    static native void stop(int loopHandle);

    /** Requests, each waiting for its outcome: 0, an error number, a refusing client's answer, or NO_ANSWER. */
    static native int mount(String disk);

    /**
     * Unmount and eject: when a client refused, its pid goes into refuser[0] and its program
     * (null when the daemon could not tell it) into program[0].
     */
    static native int unmount(String disk, int[] refuser, String[] program);

    static native int eject(String disk, int[] refuser, String[] program);
}
