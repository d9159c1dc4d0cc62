// SPDX-License-Identifier: Apache-2.0
// A power event: the system is going to sleep.
package com.quenlark.util.powermanagement;

/**
 * The system is going to sleep. The answer only says that this process is ready: the sleep goes on
 * either way, once every registered process answered or after a bounded wait.
 */
public class SystemWillSleep extends PowerManagementEvent {
    private static final long serialVersionUID = 1L;

    public SystemWillSleep(Object source, int messageArgument) {
        super(source, messageArgument);
    }
}
