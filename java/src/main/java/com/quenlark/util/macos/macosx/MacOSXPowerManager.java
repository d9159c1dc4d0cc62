// SPDX-License-Identifier: Apache-2.0
// Sleep and wake: the native loop that receives the system's power notifications, and the
// listeners it hands them to.
package com.quenlark.util.macos.macosx;

import com.quenlark.util.powermanagement.PowerManagementEvent;
import com.quenlark.util.powermanagement.PowerManagementListener;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * Receives system sleep and wake notifications and hands them to its listeners.
 *
 * <p>{@link #runPowerManagementLoop()} registers with the system's power management (on Linux:
 * systemd-logind on the system bus, found through {@code DBUS_SYSTEM_BUS_ADDRESS} or the
 * default socket) and then serves notifications on the calling thread; start it on a thread of
 * its own (a daemon thread, so that it does not keep the JVM alive). One loop runs per process.
 *
 * <p>Each notification becomes a {@link com.quenlark.util.powermanagement.CanSystemSleep},
 * {@link com.quenlark.util.powermanagement.SystemWillSleep},
 * {@link com.quenlark.util.powermanagement.SystemWillNotSleep} or
 * {@link com.quenlark.util.powermanagement.SystemHasPoweredOn} event, passed to
 * {@link #firePowerManagementEvent}. The native library prints a short trace of each
 * notification on standard output.
 */
public class MacOSXPowerManager {
    static {
        QuintaverLibrary.load();
    }

    private final List<PowerManagementListener> listeners = new CopyOnWriteArrayList<>();

    public void addPowerManagementListener(PowerManagementListener listener) {
        listeners.add(listener);
    }

    public void removePowerManagementListener(PowerManagementListener listener) {
        listeners.remove(listener);
    }

    /**
     * Registers for power notifications and serves them on this thread. Returns 1 at once when
     * the registration fails (no system bus, no logind; one line says so) or when another loop
     * runs already; otherwise returns (with 0) only if the bus connection is lost.
     */
    public native int runPowerManagementLoop();

    /**
     * Called by the loop for each event: tells every listener and returns whether the change
     * is allowed, which is {@code true} unless a listener answered {@code false}. An exception
     * a listener throws ends the delivery of that event, which is then allowed.
     */
    public boolean firePowerManagementEvent(PowerManagementEvent event) {
        boolean allowed = true;
        for (PowerManagementListener listener : listeners) {
            allowed &= listener.powerManagementEvent(event);
        }
        return allowed;
    }
}
