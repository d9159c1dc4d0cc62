// SPDX-License-Identifier: Apache-2.0
// The sleep watcher against the mock logind on the private system bus that
// tests/support/with-mock-logind starts for this suite: events on the thread or executor the
// application chose, answers, closing, registration failures by their reason, a JVM that exits
// with a watcher open, and the JDK's own sleep listener through the adapter.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.WatchedProcess;
import java.awt.desktop.SystemSleepEvent;
import java.awt.desktop.SystemSleepListener;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class SleepWatcherTest {
    static String address;

    @BeforeAll
    static void privateBus() {
        String missing = System.getenv("QUINTAVER_MOCK_LOGIND_MISSING");
        Assume.present(missing == null, "a mock logind (" + missing + ")");
        // Never the machine's own bus: only the private one the wrapper started.
        Assume.present(System.getenv("QUINTAVER_MOCK_LOGIND") != null,
                "a private system bus (the suite runs through tests/support/with-mock-logind)");
        address = System.getenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    static String busctl(String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("busctl", "--address=" + address));
        command.addAll(List.of(args));
        return Command.check(command.toArray(String[]::new)).trim();
    }

    static String mock(String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("call", "org.freedesktop.login1", "/org/freedesktop/login1"));
        command.addAll(List.of(args));
        return busctl(command.toArray(String[]::new));
    }

    static void prepareForSleep(boolean start) throws Exception {
        mock("org.freedesktop.DBus.Mock", "EmitSignal", "sssav", "org.freedesktop.login1.Manager",
                "PrepareForSleep", "b", "1", "b", Boolean.toString(start));
    }

    static int inhibitors() throws Exception {
        return Integer.parseInt(mock("org.freedesktop.login1.Manager", "ListInhibitors").split(" ")[1]);
    }

    /** Asks this process's registration whether the system may sleep: "b true" or "b false". */
    static String canSystemSleep(long pid, long request) throws Exception {
        String prefix = "com.quenlark.Quintaver.Power.Client.c" + pid + "_";
        for (String line : busctl("list", "--no-legend", "--no-pager").split("\n")) {
            if (line.startsWith(prefix)) {
                return busctl("call", line.split("\\s+")[0], "/com/quenlark/Quintaver/Power",
                        "com.quenlark.Quintaver.Power", "CanSystemSleep", "u", Long.toString(request));
            }
        }
        throw new IOException("no registration of " + pid);
    }

    interface Check {
        boolean holds() throws Exception;
    }

    static void eventually(String what, Check check) throws Exception {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (!check.holds()) {
            if (System.nanoTime() > end) throw new AssertionError(what);
            Thread.sleep(20);
        }
    }

    @BeforeEach
    @AfterEach
    void noInhibitorLeft() throws Exception {
        eventually("an inhibitor outlived its watcher", () -> inhibitors() == 0);
    }

    /** Records each event with the thread it came on; answers can-sleep as told. */
    static final class Recorder implements SleepListener {
        final BlockingQueue<String> events = new LinkedBlockingQueue<>();
        volatile boolean allow = true;
        volatile boolean fail;

        private void record(String event) {
            events.add(event + " on " + Thread.currentThread().getName());
        }

        @Override
        public boolean canSleep() {
            record("canSleep");
            if (fail) throw new IllegalStateException("the listener fails");
            return allow;
        }

        @Override
        public void willSleep() {
            record("willSleep");
        }

        @Override
        public void didWake() {
            record("didWake");
        }

        String next() throws InterruptedException {
            String event = events.poll(10, TimeUnit.SECONDS);
            if (event == null) throw new AssertionError("no event came");
            return event;
        }
    }

    @Test
    void sleepAndWakeReachTheListenerOnItsThreadAndClosingGivesTheInhibitorBack() throws Exception {
        Recorder recorder = new Recorder();
        SleepWatcher watcher = SleepWatcher.start(recorder, "my-sleep-thread");
        try {
            assertTrue(watcher.isOpen());
            assertEquals(1, inhibitors());
            prepareForSleep(true);
            assertEquals("willSleep on my-sleep-thread", recorder.next());
            eventually("the answer releases the inhibitor", () -> inhibitors() == 0);
            prepareForSleep(false);
            assertEquals("didWake on my-sleep-thread", recorder.next());
            eventually("waking takes it again", () -> inhibitors() == 1);
        } finally {
            watcher.close();
        }
        assertFalse(watcher.isOpen());
        assertEquals(0, inhibitors(), "given back when close returns");
        prepareForSleep(true);
        assertEquals(null, recorder.events.poll(300, TimeUnit.MILLISECONDS), "nothing after close");
        prepareForSleep(false);
        watcher.close(); // twice is harmless
    }

    @Test
    void canSleepIsAnsweredThroughTheExecutorAndAThrowingListenerAllowsIt() throws Exception {
        Recorder recorder = new Recorder();
        ExecutorService executor = Executors.newSingleThreadExecutor(r -> new Thread(r, "app-executor"));
        long pid = ProcessHandle.current().pid();
        try (SleepWatcher watcher = SleepWatcher.start(recorder, executor)) {
            assertTrue(watcher.isOpen());
            record Case(boolean allow, boolean fail, String answer) {}
            int request = 100;
            for (Case c : List.of(new Case(false, false, "b false"), new Case(true, false, "b true"),
                    new Case(false, true, "b true"))) {
                recorder.allow = c.allow;
                recorder.fail = c.fail;
                assertEquals(c.answer, canSystemSleep(pid, request++), c.toString());
                assertEquals("canSleep on app-executor", recorder.next());
            }
        } finally {
            executor.shutdownNow();
        }
    }

    /** Reports how a registration went: "watching", or the reason it failed. */
    public static final class Registering {
        public static void main(String[] args) throws Exception {
            try (SleepWatcher watcher = SleepWatcher.start(new SleepListener() {})) {
                System.out.println(watcher.isOpen() ? "watching" : "closed at once");
            } catch (PowerRegistrationException e) {
                System.out.println("failed " + e.reason() + ": " + e.getMessage());
            }
        }
    }

    private static String register(String busAddress) throws Exception {
        ProcessBuilder child = ChildJvm.builder(Registering.class);
        child.environment().put("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
        ChildJvm.Result r = ChildJvm.run(child);
        assertEquals(0, r.exitCode(), r.output());
        return r.output().strip();
    }

    @Test
    void registrationFailuresSayWhy() throws Exception {
        assertEquals("failed NO_SYSTEM_BUS: cannot watch sleep and wake: no system bus could be reached",
                register("unix:path=/nonexistent/quintaver-no-bus"));
        // A bus of its own without logind on it, then with a logind that refuses the inhibitor.
        Process bus = new ProcessBuilder("dbus-daemon", "--session", "--nofork", "--print-address=1")
                .redirectError(ProcessBuilder.Redirect.DISCARD).start();
        Process refusing = null;
        try {
            String busAddress = new BufferedReader(new InputStreamReader(bus.getInputStream(), StandardCharsets.UTF_8))
                    .readLine();
            assertEquals("failed NO_LOGIND: cannot watch sleep and wake: the system bus has no logind",
                    register(busAddress));

            ProcessBuilder mock = new ProcessBuilder("/usr/bin/python3", "-m", "dbusmock", "--template", "logind")
                    .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD);
            mock.environment().put("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
            refusing = mock.start();
            List<String> logind = List.of("--address=" + busAddress);
            eventually("the second mock logind is on its bus", () -> Command.run(concat(logind,
                    "status", "org.freedesktop.login1")).succeeded());
            Command.check(concat(logind, "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                    "org.freedesktop.DBus.Mock", "AddMethod", "sssss", "org.freedesktop.login1.Manager", "Inhibit",
                    "ssss", "h", "raise dbus.exceptions.DBusException('refused', "
                            + "name='org.freedesktop.DBus.Error.AccessDenied')"));
            assertEquals("failed REFUSED: cannot watch sleep and wake: the sleep inhibitor was refused",
                    register(busAddress));
        } finally {
            if (refusing != null) {
                refusing.destroy();
                refusing.waitFor(10, TimeUnit.SECONDS);
            }
            bus.destroy();
            bus.waitFor(10, TimeUnit.SECONDS);
        }
        assertEquals("watching", register(address));
    }

    private static String[] concat(List<String> first, String... rest) {
        List<String> all = new ArrayList<>(List.of("busctl"));
        all.addAll(first);
        all.addAll(List.of(rest));
        return all.toArray(String[]::new);
    }

    /** Starts a watcher and returns from main with it open. */
    public static final class LeavesItOpen {
        public static void main(String[] args) throws Exception {
            SleepWatcher.start(new SleepListener() {});
            System.out.println("watching");
        }
    }

    @Test
    void theJvmExitsWithAWatcherOpen() throws Exception {
        long start = System.nanoTime();
        ChildJvm.Result r = ChildJvm.run(ChildJvm.builder(LeavesItOpen.class));
        assertEquals(0, r.exitCode(), r.output());
        assertEquals("watching", r.output().strip(), "and nothing else printed");
        assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(20), "exited promptly");
    }

    /** An application written for java.awt.desktop's SystemSleepListener alone. */
    public static final class JdkListener {
        public static void main(String[] args) throws Exception {
            SystemSleepListener listener = new SystemSleepListener() {
                @Override
                public void systemAboutToSleep(SystemSleepEvent e) {
                    System.out.println("about to sleep " + (e.getSource() != null));
                }

                @Override
                public void systemAwoke(SystemSleepEvent e) {
                    System.out.println("awoke " + (e.getSource() != null));
                }
            };
            try (SleepWatcher watcher = SleepWatcher.start(DesktopSleepAdapter.of(listener))) {
                System.out.println(watcher.isOpen() ? "watching" : "closed at once");
                Thread.sleep(60_000);
            }
        }
    }

    @Test
    void theJdksSleepListenerIsServedThroughTheAdapter() throws Exception {
        Process xvfb;
        try {
            xvfb = new ProcessBuilder("Xvfb", "-displayfd", "1", "-nolisten", "tcp")
                    .redirectError(ProcessBuilder.Redirect.DISCARD).start();
        } catch (IOException e) {
            Assume.present(false, "Xvfb (Debian package xvfb), for a display the JDK's desktop events need");
            return;
        }
        try {
            String display = new BufferedReader(new InputStreamReader(xvfb.getInputStream(), StandardCharsets.UTF_8))
                    .readLine();
            ProcessBuilder child = ChildJvm.builder(JdkListener.class);
            // The JDK's own desktop peer fails -Xcheck:jni (XDesktopPeer.init leaves an exception
            // unchecked, and GTK ignores SIGPIPE), so this child runs without it; the natives are
            // checked in every other JVM of the suites.
            child.command().remove("-Xcheck:jni");
            child.environment().put("DISPLAY", ":" + display);
            try (WatchedProcess app = new WatchedProcess(child)) {
                app.await("watching");
                prepareForSleep(true);
                app.await("about to sleep true");
                prepareForSleep(false);
                app.await("awoke true");
            }
        } finally {
            xvfb.destroy();
            xvfb.waitFor(10, TimeUnit.SECONDS);
        }
    }

    /** Tries to adapt a JDK listener in a headless JVM. */
    public static final class Headless {
        public static void main(String[] args) {
            try {
                DesktopSleepAdapter.of(new SystemSleepListener() {
                    @Override
                    public void systemAboutToSleep(SystemSleepEvent e) {}

                    @Override
                    public void systemAwoke(SystemSleepEvent e) {}
                });
                System.out.println("adapted");
            } catch (UnsupportedOperationException e) {
                System.out.println("refused: " + e.getMessage());
            }
        }
    }

    @Test
    void theAdapterRefusesAHeadlessJvm() throws Exception {
        ProcessBuilder child = ChildJvm.builder(Headless.class);
        child.command().add(1, "-Djava.awt.headless=true");
        ChildJvm.Result r = ChildJvm.run(child);
        assertEquals(0, r.exitCode(), r.output());
        assertTrue(r.output().startsWith("refused: the JDK's sleep events need a desktop"), r.output());
    }
}
