// SPDX-License-Identifier: Apache-2.0
// The tour's one-line failure, which the entry point prints before exiting with status 1.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.ErrnoException;
import com.quenlark.quintaver.QuintaverException;
import com.quenlark.quintaver.Status;
import java.io.IOException;

/** A problem the tour reports as one line before exiting with status 1. */
final class Failure extends Exception {
    private static final long serialVersionUID = 1L;

    Failure(String message) {
        super(message);
    }

    /**
     * A failure of the Java API on a path: "PATH: ELOOP (62): Too many levels of symbolic links",
     * from the status the exception carries (a file exception's cause holds it).
     */
    static Failure of(String path, IOException e) {
        Throwable carrier = e instanceof QuintaverException ? e : e.getCause();
        if (carrier instanceof ErrnoException errno) {
            Status status = errno.status().orElseThrow();
            return new Failure(path + ": " + status.name() + " (" + status.code() + ")"
                    + (status.words() != null ? ": " + status.words() : ""));
        }
        return new Failure(path + ": " + e.getMessage());
    }

    /** The usage line of a command given the wrong arguments. */
    static Failure usage(Command command) {
        return new Failure("usage: quintaver " + command.name() + " " + command.usage());
    }
}
