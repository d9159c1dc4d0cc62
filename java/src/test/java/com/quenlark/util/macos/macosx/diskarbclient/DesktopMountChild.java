// SPDX-License-Identifier: Apache-2.0
// The main class the desktop mount test starts in a child JVM as a test user: one mount request
// through the natives, its status printed.
package com.quenlark.util.macos.macosx.diskarbclient;

/** Asks Disk Arbitration to mount the disk named by the one argument and prints "status=N". */
public final class DesktopMountChild {
    private DesktopMountChild() {}

    public static void main(String[] args) {
        System.out.println("status=" + DiskArbitrationNativeRoutines.DiskArbRequestMount_auto(args[0]));
    }
}
