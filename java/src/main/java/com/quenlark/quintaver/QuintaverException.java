// SPDX-License-Identifier: Apache-2.0
// The root of this API's exceptions: a failure the platform reported, with its status.
package com.quenlark.quintaver;

import java.io.IOException;
import java.util.Optional;

/**
 * A failure of a platform service, carrying the platform's status (its number, name and
 * words) when the platform gave one. File operations throw the {@code java.nio.file}
 * exceptions instead ({@link java.nio.file.NoSuchFileException}...), with an
 * {@link ErrnoException} as their cause.
 */
public class QuintaverException extends IOException {
    private static final long serialVersionUID = 1L;

    /** The status, or null for a failure the platform gave no status for. */
    private final Status status;

    /**
     * A failure of what was being done, with the platform's status.
     *
     * @param doing what failed ("storing the password of example.com")
     * @param status the platform's status
     */
    public QuintaverException(String doing, Status status) {
        super(doing + ": " + status);
        this.status = status;
    }

    /**
     * A failure without a platform status.
     *
     * @param message what failed and why
     * @param cause the underlying failure, or null
     */
    public QuintaverException(String message, Throwable cause) {
        super(message, cause);
        this.status = null;
    }

    /**
     * The platform's status, when it gave one.
     *
     * @return the status, or empty
     */
    public Optional<Status> status() {
        return Optional.ofNullable(status);
    }
}
