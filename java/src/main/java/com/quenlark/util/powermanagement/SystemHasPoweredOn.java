// SPDX-License-Identifier: Apache-2.0
// A power event: the system has woken up.
package com.quenlark.util.powermanagement;

/** The system has woken up. The answer is not needed. */
public class SystemHasPoweredOn extends PowerManagementEvent {
    private static final long serialVersionUID = 1L;

    public SystemHasPoweredOn(Object source, int messageArgument) {
        super(source, messageArgument);
    }
}
