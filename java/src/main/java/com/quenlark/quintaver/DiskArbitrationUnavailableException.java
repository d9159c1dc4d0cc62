// SPDX-License-Identifier: Apache-2.0
// No disk arbitration daemon answers.
package com.quenlark.quintaver;

/**
 * No disk arbitration daemon answered: it is not running (its unit {@code diskarbitrationd}), or
 * its socket cannot be reached.
 */
public class DiskArbitrationUnavailableException extends QuintaverException {
    private static final long serialVersionUID = 1L;

    /** The daemon did not answer. */
    public DiskArbitrationUnavailableException() {
        super("no disk arbitration daemon answers", (Throwable) null);
    }
}
