// SPDX-License-Identifier: Apache-2.0
// The JDK's own sleep listener (java.awt.desktop), which Desktop.addAppEventListener does not
// serve on Linux, served by a SleepWatcher.
package com.quenlark.quintaver;

import java.awt.desktop.SystemSleepEvent;
import java.awt.desktop.SystemSleepListener;
import java.util.Objects;

/**
 * Serves a {@link SystemSleepListener} written for {@code Desktop.addAppEventListener}, which the
 * JDK does not support on Linux:
 *
 * <pre>{@code
 * SleepWatcher watcher = SleepWatcher.start(DesktopSleepAdapter.of(new SystemSleepListener() {
 *     public void systemAboutToSleep(SystemSleepEvent e) { ... }
 *     public void systemAwoke(SystemSleepEvent e) { ... }
 * }));
 * }</pre>
 *
 * The JDK's events are made from {@code java.awt.Desktop}, so this needs a display the JVM can
 * use (not headless).
 */
public final class DesktopSleepAdapter implements SleepListener {
    private final SystemSleepListener listener;

    private DesktopSleepAdapter(SystemSleepListener listener) {
        this.listener = listener;
    }

    /**
     * A sleep listener that tells the JDK's listener.
     *
     * @param listener the JDK's listener
     * @return the adapter
     * @throws UnsupportedOperationException when the JDK cannot make its events here (a headless
     *     JVM, or no desktop)
     */
    public static SleepListener of(SystemSleepListener listener) {
        Objects.requireNonNull(listener, "listener");
        try {
            new SystemSleepEvent();
        } catch (RuntimeException | Error e) {
            UnsupportedOperationException refused = new UnsupportedOperationException(
                    "the JDK's sleep events need a desktop: " + e);
            refused.initCause(e);
            throw refused;
        }
        return new DesktopSleepAdapter(listener);
    }

    @Override
    public void willSleep() {
        listener.systemAboutToSleep(new SystemSleepEvent());
    }

    @Override
    public void didWake() {
        listener.systemAwoke(new SystemSleepEvent());
    }
}
