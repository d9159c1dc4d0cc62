// SPDX-License-Identifier: Apache-2.0
// How an unmount or eject went, and which process asked for it.
package com.quenlark.quintaver;

import java.util.OptionalLong;

/**
 * The outcome of an unmount or eject, as every watcher hears it.
 *
 * @param status 0 when it was done; an error number, or the code an application refused it with
 * @param requester the process that asked for it, when the system knows it
 */
public record DiskOutcome(int status, OptionalLong requester) {
    static DiskOutcome of(int status, int pid) {
        return new DiskOutcome(status, pid > 0 ? OptionalLong.of(pid) : OptionalLong.empty());
    }

    /**
     * Whether it was done.
     *
     * @return true for status 0
     */
    public boolean done() {
        return status == 0;
    }
}
