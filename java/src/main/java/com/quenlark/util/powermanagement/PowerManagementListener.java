// SPDX-License-Identifier: Apache-2.0
// What an application implements to hear of sleep and wake.
package com.quenlark.util.powermanagement;

import java.util.EventListener;

/** Hears sleep and wake events; runs on the power manager's loop thread, one event at a time. */
@FunctionalInterface
public interface PowerManagementListener extends EventListener {
    /**
     * Called for each event. Return {@code false} to refuse a {@link CanSystemSleep}; for the
     * other events the answer changes nothing that matters, but answer promptly: the system
     * waits (a bounded time) for every registered process to answer a will-sleep.
     */
    boolean powerManagementEvent(PowerManagementEvent event);
}
