// SPDX-License-Identifier: Apache-2.0
// The event a power manager hands its listeners for each sleep or wake notification.
package com.quenlark.util.powermanagement;

import java.util.EventObject;

/**
 * A system sleep or wake notification. Its source is the power manager that received it; its
 * message argument identifies the notification (a 32-bit value, which may be negative) and is
 * what the platform's answer quotes.
 */
public abstract class PowerManagementEvent extends EventObject {
    private static final long serialVersionUID = 1L;

    private final int messageArgument;

    protected PowerManagementEvent(Object source, int messageArgument) {
        super(source);
        this.messageArgument = messageArgument;
    }

    /** The notification's argument, bit for bit. */
    public int getMessageArgument() {
        return messageArgument;
    }

    /** Whether a listener's answer can keep the change from happening (only can-sleep). */
    public boolean isRefusable() {
        return false;
    }

    @Override
    public String toString() {
        return getClass().getSimpleName() + String.format("[arg=%08x]", messageArgument);
    }
}
