// SPDX-License-Identifier: Apache-2.0
// Sleep and wake through the natives in child JVMs, against the mock logind on the private
// system bus that tests/support/with-mock-logind starts for this suite.
package com.quenlark.util.powermanagement;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.WatchedProcess;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class PowerManagerTest {
    static String address;

    @BeforeAll
    static void privateBus() {
        String missing = System.getenv("QUINTAVER_MOCK_LOGIND_MISSING");
        assumeTrue(missing == null, "no mock logind: missing " + missing);
        // Never the machine's own bus: only the private one the wrapper started.
        assumeTrue(System.getenv("QUINTAVER_MOCK_LOGIND") != null,
                "no private system bus (the suite runs through tests/support/with-mock-logind)");
        address = System.getenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    /** The mock logind and the power interface, through busctl on the private bus. */
    static final class Bus {
        static String busctl(String... args) throws IOException, InterruptedException {
            List<String> command = new ArrayList<>(List.of("busctl", "--address=" + address));
            command.addAll(List.of(args));
            Command.Result result = Command.run(command);
            if (!result.succeeded()) {
                throw new IOException(String.join(" ", command) + ": " + result.output());
            }
            return result.output().trim();
        }

        static String mock(String... args) throws IOException, InterruptedException {
            List<String> command = new ArrayList<>(List.of("call", "org.freedesktop.login1",
                    "/org/freedesktop/login1"));
            command.addAll(List.of(args));
            return busctl(command.toArray(String[]::new));
        }

        static void prepareForSleep(boolean start) throws Exception {
            mock("org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
                    "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "1", "b",
                    Boolean.toString(start));
        }

        /** How many sleep inhibitors the mock holds: "a(ssssuu) N ..." */
        static int inhibitors() throws Exception {
            return Integer.parseInt(
                    mock("org.freedesktop.login1.Manager", "ListInhibitors").split(" ")[1]);
        }

        static int suspendCalls() throws Exception {
            return Integer.parseInt(
                    mock("org.freedesktop.DBus.Mock", "GetMethodCalls", "s", "Suspend")
                            .split(" ")[1]);
        }

        /**
         * Asks the process's registration whether the system may sleep, as a sleep request does
         * (a will-not-sleep is heard only from the asker of a query, so queries are what a test
         * can send); returns busctl's "b true" or "b false".
         */
        static String canSystemSleep(Process process, long request) throws Exception {
            String prefix = "com.quenlark.Quintaver.Power.Client.c" + process.pid() + "_";
            String name = null;
            for (String line : busctl("list", "--no-legend", "--no-pager").split("\n")) {
                if (line.startsWith(prefix)) name = line.split("\\s+")[0];
            }
            if (name == null) throw new IOException("no registration of " + process.pid());
            return busctl("call", name, "/com/quenlark/Quintaver/Power",
                    "com.quenlark.Quintaver.Power", "CanSystemSleep", "u", Long.toString(request));
        }
    }

    /** A child JVM running the power loop, its output collected as it comes. */
    static final class LoopChild extends WatchedProcess {
        LoopChild(String... args) throws IOException {
            super(ChildJvm.builder(PowerLoopChild.class, args));
        }

        LoopChild(ProcessBuilder builder) throws IOException {
            super(builder);
        }

        void ready() throws InterruptedException {
            await("waiting...");
        }
    }

    static void eventually(String what, Check check) throws Exception {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (!check.holds()) {
            if (System.nanoTime() > end) throw new AssertionError(what);
            Thread.sleep(20);
        }
    }

    interface Check {
        boolean holds() throws Exception;
    }

    @BeforeEach
    void quietMock() throws Exception {
        Bus.mock("org.freedesktop.DBus.Mock", "ClearCalls");
        eventually("an inhibitor of an earlier test is still held", () -> Bus.inhibitors() == 0);
    }

    @AfterEach
    void noneLeft() throws Exception {
        eventually("a child's inhibitor outlived it", () -> Bus.inhibitors() == 0);
    }

    @Test
    void willSleepReachesTheHandlerAndItsAnswerReleasesTheLockWakeTakesItAgain() throws Exception {
        try (LoopChild child = new LoopChild()) {
            child.ready();
            assertEquals(1, Bus.inhibitors());
            Bus.prepareForSleep(true);
            int event = child.await(0, l -> l.startsWith("EVENT SystemWillSleep "));
            eventually("the lock is released once the handler answered",
                    () -> Bus.inhibitors() == 0);
            int trace = child.await(0, l -> l.startsWith("messageType e0000280, arg "));
            String[] expected = {"Getting event class", "Getting constructor",
                "Getting powerManagerClass", "Getting handler"};
            for (int i = 0; i < expected.length; i++) {
                assertEquals(expected[i], child.line(trace + 1 + i), child.output());
            }
            assertTrue(child.line(trace + 5).startsWith("calling firePowerManagementEvent env="),
                    child.output());
            assertEquals(trace + 6, event, child.output());
            assertEquals("returnVal = 1", child.line(event + 1), child.output());

            Bus.prepareForSleep(false);
            int woke = child.await(0, l -> l.startsWith("EVENT SystemHasPoweredOn "));
            eventually("a new lock is taken on wake-up", () -> Bus.inhibitors() == 1);
            // Before it, the will-power-on notice: a type without an event class, allowed
            // with the first two trace lines only.
            int powerOn = child.await(0, l -> l.startsWith("messageType e0000320, arg "));
            assertEquals("Getting event class", child.line(powerOn + 1), child.output());
            assertTrue(child.line(powerOn + 2).startsWith("messageType e0000300, arg "),
                    child.output());
            assertTrue(powerOn < woke, child.output());
        }
    }

    /** Text as busctl prints it: bytes beyond ASCII of its UTF-8 as octal escapes. */
    static String busctlText(String text) {
        StringBuilder out = new StringBuilder();
        for (byte b : text.getBytes(java.nio.charset.StandardCharsets.UTF_8)) {
            if (b >= 0) out.append((char) b);
            else out.append(String.format("\\%03o", b & 0xff));
        }
        return out.toString();
    }

    /**
     * The desktop lists the inhibitor under the application's name (the documented property,
     * else the main class; a bundle's name is taken before the class, appshell's tests) and says
     * what the system waits for.
     */
    @Test
    void theInhibitorIsListedUnderTheApplicationsName() throws Exception {
        String[][] cases = {
            {null, "PowerLoopChild"},
            {"Notes \u00e9t\u00e9 & Co", "Notes \u00e9t\u00e9 & Co"},
        };
        for (String[] c : cases) {
            ProcessBuilder builder = ChildJvm.builder(PowerLoopChild.class);
            if (c[0] != null) builder.command().add(1, "-Dquintaver.application.name=" + c[0]);
            try (LoopChild child = new LoopChild(builder)) {
                child.ready();
                String listed = Bus.mock("org.freedesktop.login1.Manager", "ListInhibitors");
                String who = busctlText(c[1]);
                assertTrue(listed.contains("\"sleep\" \"" + who + "\" \"The system waits for "
                        + who + " to be ready before it sleeps\" \"delay\""), listed);
            }
            eventually("the inhibitor goes with the child", () -> Bus.inhibitors() == 0);
        }
    }

    @Test
    void anArgumentOfTwoToTheThirtyOneOrMoreArrivesNegative() throws Exception {
        try (LoopChild child = new LoopChild()) {
            child.ready();
            assertEquals("b true", Bus.canSystemSleep(child.process(), 0x80000005L));
            child.await("EVENT CanSystemSleep " + (int) 0x80000005L);
            child.await(0, l -> l.equals("messageType e0000270, arg 80000005"));
        }
    }

    @Test
    void aSleepRequestWithOneRefusalSendsWillNotSleepToBothAndDoesNotSuspend() throws Exception {
        try (LoopChild allowing = new LoopChild(); LoopChild refusing = new LoopChild("--refuse")) {
            allowing.ready();
            refusing.ready();
            Command.Result request = Command.run(ChildJvm.binDirectory() + "/iopmsleep",
                    "--timeout", "10000");
            assertEquals(1, request.status(), request.output());
            assertTrue(request.output().contains("refused by pid " + refusing.process().pid()),
                    request.output());
            for (LoopChild child : List.of(allowing, refusing)) {
                int asked = child.await(0, l -> l.startsWith("EVENT CanSystemSleep "));
                String argument = child.line(asked).split(" ")[2];
                child.await(asked, ("EVENT SystemWillNotSleep " + argument)::equals);
            }
            assertEquals("returnVal = 0", refusing.line(refusing.await(
                    0, l -> l.startsWith("EVENT CanSystemSleep ")) + 1));
            assertEquals(0, Bus.suspendCalls());
        }
    }

    @Test
    void aSleepRequestThatBothAllowSuspends() throws Exception {
        try (LoopChild first = new LoopChild(); LoopChild second = new LoopChild()) {
            first.ready();
            second.ready();
            Command.Result request = Command.run(ChildJvm.binDirectory() + "/iopmsleep",
                    "--timeout", "10000");
            assertEquals(0, request.status(), request.output());
            assertTrue(request.output().contains("asked 2 registered processes"),
                    request.output());
            assertEquals(1, Bus.suspendCalls());
        }
    }

    @Test
    void aProcessThatAnswersLateDoesNotHoldTheRequestPastItsBound() throws Exception {
        try (LoopChild slow = new LoopChild("--slow", "4000")) {
            slow.ready();
            long start = System.nanoTime();
            Command.Result request = Command.run(ChildJvm.binDirectory() + "/iopmsleep",
                    "--timeout", "800");
            long tookMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
            assertEquals(0, request.status(), request.output());
            assertTrue(request.output().contains("1 did not answer"), request.output());
            assertTrue(tookMs < 3500, "took " + tookMs + " ms");
            assertEquals(1, Bus.suspendCalls());
        }
    }

    @Test
    void noBusFailsTheRegistrationWithOne() throws Exception {
        ProcessBuilder builder = ChildJvm.builder(PowerLoopChild.class);
        builder.environment().put("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quintaver");
        try (LoopChild child = new LoopChild(builder)) {
            assertTrue(child.process().waitFor(30, TimeUnit.SECONDS));
            child.await("IORegisterForSystemPower failed");
            child.await("loop returned 1");
            assertFalse(child.output().contains("Registration successful"), child.output());
        }
    }

    @Test
    void aHandlerThatThrowsIsAllowedAndLaterNotificationsStillArrive() throws Exception {
        try (LoopChild child = new LoopChild("--throw-first")) {
            child.ready();
            Bus.prepareForSleep(true);
            child.await(0, l -> l.startsWith("EVENT SystemWillSleep "));
            child.await(0, l -> l.contains("IllegalStateException: the first event fails"));
            eventually("the throwing handler's will-sleep is allowed",
                    () -> Bus.inhibitors() == 0);
            Bus.prepareForSleep(false);
            int woke = child.await(0, l -> l.startsWith("EVENT SystemHasPoweredOn "));
            assertEquals("returnVal = 1", child.line(woke + 1), child.output());
        }
    }

    /**
     * A child JVM whose power manager class lacks firePowerManagementEvent (the stub jar first
     * on its classpath); with withEventClasses false the event classes are missing as well.
     */
    static ProcessBuilder handlerlessChild(boolean withEventClasses) {
        String classpath = System.getProperty("quintaver.classpath");
        String jars = java.nio.file.Path.of(classpath.split(":")[0]).getParent().toString();
        String path = jars + "/quintaver-power-stub.jar"
                + (withEventClasses ? ":" + jars + "/quintaver.jar" : "");
        return new ProcessBuilder(System.getProperty("java.home") + "/bin/java", "-Xcheck:jni",
                "-Djava.library.path=" + ChildJvm.libraryDirectory(), "-cp", path,
                "com.quenlark.util.macos.macosx.MacOSXPowerManager")
                .redirectErrorStream(true);
    }

    @Test
    void aMissingHandlerOrEventClassIsAllowedAndLaterNotificationsStillArrive() throws Exception {
        for (boolean withEventClasses : new boolean[] {true, false}) {
            try (LoopChild child = new LoopChild(handlerlessChild(withEventClasses))) {
                child.ready();
                Bus.prepareForSleep(true);
                int trace = child.await(0, l -> l.startsWith("messageType e0000280, arg "));
                String missing = withEventClasses ? "NoSuchMethodError" : "NoClassDefFoundError";
                int described = child.await(trace, l -> l.contains(missing));
                assertEquals("Getting " + (withEventClasses ? "handler" : "event class"),
                        child.line(described - 1), child.output());
                eventually("the will-sleep is allowed", () -> Bus.inhibitors() == 0);
                Bus.prepareForSleep(false);
                child.await(trace, l -> l.startsWith("messageType e0000300, arg "));
                eventually("the wake-up arrives and takes the lock again",
                        () -> Bus.inhibitors() == 1);
                assertFalse(child.output().contains("returnVal"), child.output());
            }
        }
    }

    @Test
    void aSecondLoopIsTurnedAwayAndTheFirstGoesOn() throws Exception {
        try (LoopChild child = new LoopChild("--twice")) {
            child.ready();
            child.await("FAILURE: runPowerManagementLoop() is running already");
            child.await("second loop returned 1");
            Bus.canSystemSleep(child.process(), 7);
            child.await("EVENT CanSystemSleep 7");
        }
    }

    @Test
    void manyNotificationsLeaveNoLocalReferencesBehind() throws Exception {
        // -Xcheck:jni warns once a native frame holds more local references than it asked
        // for; each notification makes three.
        try (LoopChild child = new LoopChild()) {
            child.ready();
            for (int i = 1; i <= 40; i++) {
                Bus.canSystemSleep(child.process(), i);
            }
            child.await("EVENT CanSystemSleep 40");
        }
    }
}
