// SPDX-License-Identifier: Apache-2.0
// A failure the system reported with an error number.
package com.quenlark.quintaver;

/**
 * A failure with a system error number (in the Mac's numbering, as the Mac-shaped classes
 * report it: ELOOP is 62). The {@code java.nio.file} exceptions of file operations carry one
 * as their cause.
 */
public class ErrnoException extends QuintaverException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what failed
     * @param errno the error number
     */
    public ErrnoException(String doing, int errno) {
        super(doing, Status.of(StatusDomain.ERRNO, errno));
    }

    /**
     * The error number.
     *
     * @return the number, positive
     */
    public int errno() {
        return status().orElseThrow().code();
    }
}
