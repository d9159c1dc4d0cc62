// SPDX-License-Identifier: Apache-2.0
// A power manager class without firePowerManagementEvent, for the suite that checks the
// natives survive it: put before quintaver.jar on a child JVM's classpath, it takes the real
// class's place (and without quintaver.jar the event classes are missing too).
package com.quenlark.util.macos.macosx;

/** Runs the loop for a power manager that has no handler. */
public class MacOSXPowerManager {
    static {
        System.loadLibrary("Quintaver");
    }

    public native int runPowerManagementLoop();

    public static void main(String[] args) {
        System.out.println("loop returned " + new MacOSXPowerManager().runPowerManagementLoop());
    }
}
