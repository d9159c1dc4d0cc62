// SPDX-License-Identifier: Apache-2.0
// A disk request that failed because an application watching the disks refused it, and which.
package com.quenlark.quintaver;

import java.util.Optional;

/**
 * An application watching the disks refused the unmount or eject (its {@link DiskListener}
 * answered with a refusal): its process, its program where the system could tell it, and the code
 * it refused with as the status. When several refused, the first to answer is named.
 */
public class DiskRefusedByApplicationException extends DiskException {
    private static final long serialVersionUID = 1L;

    /** The refusing application's process id. */
    private final long pid;
    /** Its executable's path, or null when the system could not tell it. */
    private final String program;

    /**
     * @param doing what failed
     * @param status the code the application refused with
     * @param pid the refusing application's process id
     * @param program its executable's path, or null when unknown
     */
    public DiskRefusedByApplicationException(String doing, int status, long pid, String program) {
        super(doing + ", refused by process " + pid + (program == null ? "" : " (" + program + ")"), status);
        this.pid = pid;
        this.program = program;
    }

    /**
     * The refusing application's process, as the system knew it when it refused.
     *
     * @return its process id
     */
    public long pid() {
        return pid;
    }

    /**
     * The refusing application's program: the path of the executable its process runs (for a
     * Java application, the {@code java} launcher), as the system found it when it refused.
     *
     * @return the path, or empty when it could not be told (the process gone since)
     */
    public Optional<String> program() {
        return Optional.ofNullable(program);
    }
}
