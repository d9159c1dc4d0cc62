// SPDX-License-Identifier: Apache-2.0
// Group names from /etc/group for the tour's output, since the natives offer no group look-up.
package com.quenlark.quintaver.tour;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/** Group names for the tour's output; the library offers no group lookup, so read the table. */
final class Groups {
    private Groups() {}

    /** The name of group {@code gid} in /etc/group, or null. */
    static String name(int gid) {
        try {
            for (String line : Files.readAllLines(Path.of("/etc/group"))) {
                String[] fields = line.split(":", -1);
                if (fields.length > 2 && fields[2].equals(Integer.toUnsignedString(gid))) {
                    return fields[0];
                }
            }
        } catch (IOException e) {
            return null;
        }
        return null;
    }
}
