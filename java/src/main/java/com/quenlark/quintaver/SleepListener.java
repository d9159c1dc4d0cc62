// SPDX-License-Identifier: Apache-2.0
// What an application hears of the system's sleep and wake, and its answer to a sleep request.
package com.quenlark.quintaver;

/**
 * Told of the system's sleep and wake by a {@link SleepWatcher}. Every method has a default
 * that does nothing (and allows the sleep).
 */
public interface SleepListener {
    /**
     * A program asks whether the system may sleep now (a sleep request that asks the
     * applications first; the desktop's own idle sleep, the lid and {@code systemctl suspend}
     * do not ask).
     *
     * @return false to refuse: the system then does not sleep, and every watcher hears
     *     {@link #willNotSleep()}
     */
    default boolean canSleep() {
        return true;
    }

    /**
     * The system is about to sleep: it waits (a few seconds at most) until this returns, so
     * save what must be saved here.
     */
    default void willSleep() {}

    /** A sleep that was asked about will not happen: an application refused. */
    default void willNotSleep() {}

    /** The system woke up. */
    default void didWake() {}
}
