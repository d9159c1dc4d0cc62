// SPDX-License-Identifier: Apache-2.0
// The natives' diagnostics on the standard streams: printed by default, silenced by the system
// property quintaver.diagnostics=off.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.ChildJvm;
import java.util.List;
import org.junit.jupiter.api.Test;

class DiagnosticsSettingTest {
    /** Makes the natives print: a short statfs buffer, and a power loop with no system bus. */
    public static final class Printing {
        public static void main(String[] args) {
            int statfs = new MacOSXNativeFileRoutines().statfs("/", new byte[16]);
            int loop = new MacOSXPowerManager().runPowerManagementLoop();
            System.out.println("RESULTS " + statfs + " " + loop);
        }
    }

    private static String run(String... properties) throws Exception {
        ProcessBuilder child = ChildJvm.builder(Printing.class);
        child.command().addAll(1, List.of(properties));
        // No system bus: the registration fails at once.
        child.environment().put("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quintaver-no-bus");
        ChildJvm.Result r = ChildJvm.run(child);
        assertEquals(0, r.exitCode(), r.output());
        assertTrue(r.output().contains("RESULTS -1 1\n"), "the calls fail alike either way:\n" + r.output());
        return r.output();
    }

    @Test
    void printedByDefaultAndSilencedByTheProperty() throws Exception {
        String loud = run();
        for (String line : List.of("statfs called with buffer too small", "IORegisterForSystemPower failed",
                "Attempting to register for system power notifications")) {
            assertTrue(loud.contains(line + "\n"), "no '" + line + "' by default:\n" + loud);
        }
        assertEquals("RESULTS -1 1\n", run("-Dquintaver.diagnostics=off"));
        assertTrue(run("-Dquintaver.diagnostics=on").contains("IORegisterForSystemPower failed\n"));
    }
}
