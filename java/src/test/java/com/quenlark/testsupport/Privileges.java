// SPDX-License-Identifier: Apache-2.0
// Test support: whether the test JVM runs as root.
package com.quenlark.testsupport;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;

/** What this test JVM may do: root for ownership, identity, mounts and loop devices. */
public final class Privileges {
    private Privileges() {}

    /** Whether the JVM's effective user is root (the "Uid:" line of /proc/self/status). */
    public static boolean isRoot() {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (line.startsWith("Uid:")) {
                    return line.split("\\s+")[2].equals("0"); // real, effective, saved, fs
                }
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return false;
    }
}
