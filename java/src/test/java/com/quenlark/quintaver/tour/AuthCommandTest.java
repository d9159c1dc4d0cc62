// SPDX-License-Identifier: Apache-2.0
// The tour's auth command: the status printed by name.
package com.quenlark.quintaver.tour;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.Privileges;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.Test;

/** quintaver auth as root (granted without asking) and with a name polkit cannot carry. */
class AuthCommandTest {
    static String run(List<String> args, int expected) {
        PrintStream stdout = System.out;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        System.setOut(new PrintStream(said, true, StandardCharsets.UTF_8));
        try {
            assertEquals(expected, Tour.run(args));
        } finally {
            System.setOut(stdout);
        }
        return said.toString(StandardCharsets.UTF_8);
    }

    @Test
    void printsTheStatusByName() {
        String bad = run(List.of("auth", "tab\there"), 1);
        assertTrue(bad.contains("errAuthorizationInvalidTag (-60003)"), bad);
        assumeTrue(Privileges.isRoot(), "needs root: root is granted every right without asking");
        String good = run(List.of("auth", "system.privilege.admin"), 0);
        assertTrue(good.contains("system.privilege.admin: errAuthorizationSuccess (0)"), good);
    }
}
