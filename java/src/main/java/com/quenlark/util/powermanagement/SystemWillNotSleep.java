// SPDX-License-Identifier: Apache-2.0
// A power event: a can-sleep query was refused, so the system stays awake.
package com.quenlark.util.powermanagement;

/** A can-sleep query was refused: the system stays awake. The answer is not needed. */
public class SystemWillNotSleep extends PowerManagementEvent {
    private static final long serialVersionUID = 1L;

    public SystemWillNotSleep(Object source, int messageArgument) {
        super(source, messageArgument);
    }
}
