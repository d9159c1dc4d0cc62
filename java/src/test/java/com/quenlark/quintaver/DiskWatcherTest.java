// SPDX-License-Identifier: Apache-2.0
// The Java API's disks against a private disk arbitration daemon that reads a fake sysfs tree
// (one ejectable disk, qvfake0, with no device node: nothing real is touched): the disks told,
// requests answered now, later or through an executor, closing, and requests as futures that
// fail by their cause.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class DiskWatcherTest {
    private static final String DISK = "qvfake0";
    private static final long PID = ProcessHandle.current().pid();

    @TempDir
    static Path tmp;
    static Process daemon;

    @BeforeAll
    static void privateDaemon() throws Exception {
        String socket = System.getenv("QUINTAVER_DISKARB_SOCKET");
        Assume.present(socket != null, "a private daemon's socket (QUINTAVER_DISKARB_SOCKET, set by java/CMakeLists.txt)");
        Path sys = tmp.resolve("sys");
        Path device = Files.createDirectories(sys.resolve("devices/virtual/block/" + DISK));
        Files.writeString(device.resolve("dev"), "250:77\n");
        Files.writeString(device.resolve("size"), "2048\n");
        Files.writeString(device.resolve("removable"), "1\n");
        Files.writeString(device.resolve("ro"), "0\n");
        Files.createDirectories(sys.resolve("class/block"));
        Files.createSymbolicLink(sys.resolve("class/block/" + DISK), Path.of("../../devices/virtual/block/" + DISK));
        Files.createDirectories(Path.of(socket).getParent());
        Files.deleteIfExists(Path.of(socket));
        ProcessBuilder builder = new ProcessBuilder(ChildJvm.binDirectory() + "/diskarbitrationd", "--socket", socket,
                "--state-dir", tmp.resolve("state").toString(), "--media-root", tmp.resolve("media").toString(),
                "--disk-service", "none", "--sysfs", sys.toString(), "--ack-timeout", "5000")
                .redirectErrorStream(true);
        // Nothing of the machine's system bus: the daemon decides alone.
        builder.environment().put("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quintaver-no-bus");
        daemon = builder.start();
        BufferedReader out = new BufferedReader(new InputStreamReader(daemon.getInputStream(), StandardCharsets.UTF_8));
        String line = out.readLine();
        assertTrue(line != null && line.contains("listening") && line.contains("1 disks"), "the daemon said: " + line);
        Thread drain = new Thread(() -> {
            try {
                while (out.readLine() != null) {}
            } catch (java.io.IOException ignored) {
                // gone
            }
        });
        drain.setDaemon(true);
        drain.start();
    }

    @AfterAll
    static void stopDaemon() throws Exception {
        if (daemon != null) {
            daemon.destroy();
            daemon.waitFor(10, TimeUnit.SECONDS);
        }
    }

    /** The diskarb tool against the private daemon: its status and output. */
    static Command.Result tool(String... args) throws Exception {
        List<String> command = new java.util.ArrayList<>(List.of(ChildJvm.binDirectory() + "/diskarb"));
        command.addAll(List.of(args));
        return Command.run(command);
    }

    /** Records each event with its thread; answers requests as told. */
    static final class Recorder implements DiskListener {
        final BlockingQueue<String> events = new LinkedBlockingQueue<>();
        volatile DiskAnswer answer = DiskAnswer.ALLOW;

        private void record(String event) {
            events.add(event + " on " + Thread.currentThread().getName());
        }

        @Override
        public void diskAppeared(Disk disk) {
            record("appeared " + disk.id() + " ejectable=" + disk.ejectable() + " whole=" + disk.whole()
                    + " mounted=" + disk.mountPoint().isPresent());
        }

        @Override
        public void disksListed() {
            record("listed");
        }

        @Override
        public DiskAnswer ejectRequested(String disk) {
            record("eject? " + disk);
            return answer;
        }

        @Override
        public void ejected(String disk, DiskOutcome outcome) {
            long by = outcome.requester().orElse(0);
            record("ejected " + disk + " status " + outcome.status() + " asked by " + (by == PID ? "this JVM" : by > 0 ? "another" : "?"));
        }

        String next(String startingWith) throws InterruptedException {
            for (;;) {
                String event = events.poll(10, TimeUnit.SECONDS);
                if (event == null) throw new AssertionError("no event '" + startingWith + "...'");
                if (event.startsWith(startingWith)) return event;
            }
        }
    }

    @Test
    void disksAreToldOnTheWatchersThreadAndClosingLeavesTheDaemon() throws Exception {
        Recorder recorder = new Recorder();
        DiskWatcher watcher = DiskWatcher.start(recorder, "disk-thread");
        try {
            assertEquals("appeared qvfake0 ejectable=true whole=true mounted=false on disk-thread",
                    recorder.next("appeared " + DISK));
            assertEquals("listed on disk-thread", recorder.next("listed"));
            assertTrue(tool("status").output().contains("client pid=" + PID), "connected");
            QuintaverException second = assertThrows(QuintaverException.class,
                    () -> DiskWatcher.start(new DiskListener() {}));
            assertTrue(second.getMessage().contains("runs in this process already"), second.getMessage());
        } finally {
            watcher.close();
        }
        assertTrue(!watcher.isOpen());
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (tool("status").output().contains("client pid=" + PID)) {
            assertTrue(System.nanoTime() < end, "the daemon still lists this client after close");
            Thread.sleep(50);
        }
        watcher.close(); // twice is harmless
    }

    @Test
    void ejectRequestsAreRefusedNowLaterOrThroughAnExecutor() throws Exception {
        Recorder recorder = new Recorder();
        ExecutorService executor = Executors.newSingleThreadExecutor(r -> new Thread(r, "app-executor"));
        ExecutorService answering = Executors.newSingleThreadExecutor();
        try (DiskWatcher watcher = DiskWatcher.start(recorder, executor)) {
            assertTrue(watcher.isOpen());
            recorder.next("listed");
            recorder.answer = DiskAnswer.refuse(49);
            Command.Result refused = tool("eject", DISK);
            assertEquals(1, refused.status(), refused.output());
            assertTrue(refused.output().contains("(49)"), refused.output());
            assertEquals("eject? qvfake0 on app-executor", recorder.next("eject?"));
            assertEquals("ejected qvfake0 status 49 asked by another on app-executor", recorder.next("ejected"));

            CompletableFuture<DiskAnswer> later = new CompletableFuture<>();
            recorder.answer = DiskAnswer.later(later);
            answering.execute(() -> {
                try {
                    Thread.sleep(300);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                later.complete(DiskAnswer.refuse(50));
            });
            Command.Result refusedLater = tool("eject", DISK);
            assertTrue(refusedLater.output().contains("(50)"), refusedLater.output());

            // Through the Java API's own request: the refusal's code is its status, and the
            // refusing application (this JVM's watcher) is named by its process and program.
            recorder.answer = DiskAnswer.refuse(51);
            ExecutionException e = assertThrows(ExecutionException.class, () -> Disks.eject(DISK).get(20, TimeUnit.SECONDS));
            DiskRefusedByApplicationException failure = assertInstanceOf(DiskRefusedByApplicationException.class, e.getCause());
            assertEquals(51, failure.status().orElseThrow().code());
            assertEquals(PID, failure.pid());
            assertEquals(ProcessHandle.current().info().command(), failure.program());
            assertTrue(failure.getMessage().contains("refused by process " + PID + " ("), failure.getMessage());
            assertEquals("ejected qvfake0 status 51 asked by this JVM on app-executor", recorder.next("ejected qvfake0 status 51"));
        } finally {
            executor.shutdownNow();
            answering.shutdownNow();
        }
    }

    @Test
    void requestsFailByTheirCause() throws Exception {
        record Case(CompletableFuture<?> request, Class<? extends QuintaverException> type, String name) {}
        for (Case c : List.of(
                new Case(Disks.mount("qvnosuchdisk"), DiskGoneException.class, "ENOENT"),
                new Case(Disks.unmount(DISK), DiskException.class, "EINVAL"),
                // Allowed by everyone, then the eject itself finds no device to eject.
                new Case(Disks.eject(DISK), DiskGoneException.class, "ENOENT"))) {
            ExecutionException e = assertThrows(ExecutionException.class, () -> c.request.get(20, TimeUnit.SECONDS));
            assertEquals(c.type, e.getCause().getClass(), String.valueOf(e.getCause()));
            assertEquals(c.name, ((QuintaverException) e.getCause()).status().orElseThrow().name());
        }
    }

    /** Without a daemon: what the watcher and a request say. */
    public static final class NoDaemon {
        public static void main(String[] args) throws Exception {
            try (DiskWatcher watcher = DiskWatcher.start(new DiskListener() {})) {
                System.out.println("watching " + watcher.isOpen());
            } catch (DiskArbitrationUnavailableException e) {
                System.out.println("watcher: " + e.getMessage());
            }
            try {
                Disks.mount("sdz9").get();
            } catch (ExecutionException e) {
                System.out.println("mount: " + e.getCause().getClass().getSimpleName());
            }
        }
    }

    @Test
    void withoutADaemonBothSaySo() throws Exception {
        ProcessBuilder child = ChildJvm.builder(NoDaemon.class);
        child.environment().put("QUINTAVER_DISKARB_SOCKET", tmp.resolve("no-daemon.sock").toString());
        ChildJvm.Result r = ChildJvm.run(child);
        assertEquals(0, r.exitCode(), r.output());
        assertEquals("watcher: no disk arbitration daemon answers\nmount: DiskArbitrationUnavailableException",
                r.output().strip());
    }
}
