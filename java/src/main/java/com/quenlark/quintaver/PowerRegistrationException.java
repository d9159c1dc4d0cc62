// SPDX-License-Identifier: Apache-2.0
// A sleep watcher could not register with the system, and why.
package com.quenlark.quintaver;

/** The system's sleep notifications cannot be had: {@link #reason()} says why. */
public class PowerRegistrationException extends QuintaverException {
    private static final long serialVersionUID = 1L;

    /** Why the registration failed. */
    public enum Reason {
        /** No system bus could be reached. */
        NO_SYSTEM_BUS("no system bus could be reached"),
        /** The system bus has no logind (systemd-logind) to register with. */
        NO_LOGIND("the system bus has no logind"),
        /** The bus or logind refused this program a sleep inhibitor. */
        REFUSED("the sleep inhibitor was refused"),
        /** Anything else. */
        OTHER("the registration failed");

        private final String words;

        Reason(String words) {
            this.words = words;
        }
    }

    /** Why it failed. */
    private final Reason reason;

    /**
     * A failed registration.
     *
     * @param reason why it failed
     */
    public PowerRegistrationException(Reason reason) {
        super("cannot watch sleep and wake: " + reason.words, (Throwable) null);
        this.reason = reason;
    }

    /**
     * Why the registration failed.
     *
     * @return the reason
     */
    public Reason reason() {
        return reason;
    }
}
