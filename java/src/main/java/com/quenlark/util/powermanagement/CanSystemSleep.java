// SPDX-License-Identifier: Apache-2.0
// A power event: the system is asked whether it may sleep.
package com.quenlark.util.powermanagement;

/**
 * The system is asked whether it may sleep. A listener that answers {@code false} refuses, and
 * then every registered process hears {@link SystemWillNotSleep}.
 */
public class CanSystemSleep extends PowerManagementEvent {
    private static final long serialVersionUID = 1L;

    public CanSystemSleep(Object source, int messageArgument) {
        super(source, messageArgument);
    }

    @Override
    public boolean isRefusable() {
        return true;
    }
}
