// SPDX-License-Identifier: Apache-2.0
// Disk event latency through a private diskarbitrationd on real loop devices, timed in a child
// JVM that runs the disk arbitration loop, with the Java API's watcher (a JVM of its own) hearing
// the same events; and a stick's mount and eject against udisksctl.
package com.quenlark.bench;

import com.quenlark.bench.BenchSticks.Stick;
import com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationNativeRoutines;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Disk event latency through a private daemon: from a loop device's attach to
 * DiskAppearedComplete_callback, and from an unmount request to UnmountPostNotification_callback,
 * beside the same events as the Java API's {@code DiskListener} hears them (diskAppeared,
 * unmounted) in a second JVM connected at the same time; then, on the desktop's disk stack (tests/DiskArbitration/udisks-fixture, which starts the system
 * bus, udevd, polkitd and udisksd when absent), a stick's mount and eject through the daemon
 * against udisksctl (DesktopDisksBench). Medians of a few dozen samples. Needs root.
 */
final class DiskEventsBench implements Benchmark {
    private static final int SAMPLES = 30;
    private static final long WAIT_SECONDS = 20;

    @Override
    public String name() {
        return "disks";
    }

    @Override
    public void run() throws Exception {
        if (!"root".equals(System.getProperty("user.name")) || !Files.exists(Path.of("/dev/loop-control"))) {
            System.out.println("disks: skipped, needs root and loop devices");
            return;
        }
        String source = System.getProperty("quintaver.sourceDir");
        Path fixture = source == null ? null : Path.of(source, "tests/DiskArbitration/udisks-fixture");
        DiskBenchStack stack = new DiskBenchStack(fixture);
        Thread interrupted = new Thread(stack::close, "disks clean-up");
        Runtime.getRuntime().addShutdownHook(interrupted);
        try {
            measure(stack);
        } finally {
            stack.close();
            try {
                Runtime.getRuntime().removeShutdownHook(interrupted);
            } catch (IllegalStateException shuttingDown) {
                // the hook runs (or ran) close() itself
            }
        }
    }

    private static void measure(DiskBenchStack stack) throws Exception {
        String missing = stack.setUpDesktop();
        Path bindir = bindir();
        String daemonLine = stack.startDaemon(bindir);
        if (daemonLine == null) {
            return;
        }
        System.out.println();
        System.out.println("disks: " + daemonLine.replaceFirst("^diskarbitrationd: listening on \\S+, ",
                "private daemon, "));
        // The client library finds the private daemon through the environment: a child JVM.
        ProcessBuilder child = new ProcessBuilder(System.getProperty("java.home") + "/bin/java",
                "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp",
                System.getProperty("java.class.path"), DiskEventsBench.class.getName(),
                stack.dir().toString(), bindir.toString(), missing).inheritIO();
        child.environment().put("QUINTAVER_DISKARB_SOCKET", stack.socket().toString());
        Process process = child.start();
        stack.watch(process);
        if (process.waitFor() != 0) {
            System.out.println("disks: the measuring JVM failed (status " + process.exitValue() + ")");
        }
    }

    private static Path bindir() {
        String bindir = System.getProperty("quintaver.bindir");
        if (bindir != null) {
            return Path.of(bindir);
        }
        String libdir = System.getProperty("java.library.path").split(":")[0];
        return Path.of(libdir).getParent().resolve("bin");
    }

    /** The measuring JVM: DIR BINDIR MISSING ("" when the desktop's disk stack is there). */
    public static void main(String[] args) throws Exception {
        Path dir = Path.of(args[0]);
        Path diskarb = Path.of(args[1], "diskarb");
        String missing = args[2];
        Programs programs = new Programs(dir.resolve("programs.out"));
        DiskClient client = DiskClient.started();
        BenchSticks sticks = new BenchSticks(dir.resolve("images"), client, programs, missing.isEmpty());
        events(client, sticks, programs, diskarb);
        if (missing.isEmpty()) {
            String socket = System.getenv("QUINTAVER_DISKARB_SOCKET");
            new DesktopDisksBench(client, sticks, programs, diskarb, socket).run(dir);
        } else {
            System.out.println();
            System.out.println("disks: mount and eject against udisksctl skipped, " + missing);
        }
    }

    /** A disk's arrival and an unmount request, as the daemon's clients hear them. */
    private static void events(DiskClient client, BenchSticks sticks, Programs programs, Path diskarb)
            throws Exception {
        List<Double> fromLosetupStart = new ArrayList<>();
        List<Double> fromLosetupExit = new ArrayList<>();
        List<Double> unmountInProcess = new ArrayList<>();
        List<Double> apiFromLosetupStart = new ArrayList<>();
        List<Double> apiUnmount = new ArrayList<>();
        try (ApiDiskWatcher api = ApiDiskWatcher.started()) {
            for (int i = 0; i < SAMPLES; i++) {
                sample(client, api, sticks, programs, diskarb, fromLosetupStart, fromLosetupExit, unmountInProcess,
                        apiFromLosetupStart, apiUnmount);
            }
        }
        List<Double> toolStartup = new ArrayList<>();
        for (int i = 0; i < SAMPLES; i++) {
            long before = System.nanoTime();
            programs.run(diskarb.toString(), "status");
            toolStartup.add((System.nanoTime() - before) / 1e6);
        }
        System.out.println();
        System.out.println("== disk events through the daemon, " + SAMPLES + " samples, median milliseconds");
        row("losetup start -> DiskAppearedComplete_callback", fromLosetupStart);
        row("losetup start -> DiskListener.diskAppeared (Java API, its own JVM)", apiFromLosetupStart);
        row("losetup exit  -> DiskAppearedComplete_callback (0 if before)", fromLosetupExit);
        row("diskarb unmount start -> UnmountPostNotification_callback", unmountInProcess);
        row("diskarb unmount start -> DiskListener.unmounted (Java API)", apiUnmount);
        row("for comparison: one diskarb status run (start-up, one round trip)", toolStartup);
        System.out.printf("  the Java API over the Mac-shaped callbacks: appeared %.2f, unmounted %.2f"
                        + " (goal: as fast)%n",
                MillisTable.median(apiFromLosetupStart) / MillisTable.median(fromLosetupStart),
                MillisTable.median(apiUnmount) / MillisTable.median(unmountInProcess));
    }

    /** One stick attached, mounted, unmounted and detached, each event timed by both clients. */
    private static void sample(DiskClient client, ApiDiskWatcher api, BenchSticks sticks, Programs programs,
                               Path diskarb, List<Double> fromLosetupStart, List<Double> fromLosetupExit,
                               List<Double> unmountInProcess, List<Double> apiFromLosetupStart,
                               List<Double> apiUnmount) throws Exception {
        int mark = client.mark();
        int apiMark = api.mark();
        Stick stick = sticks.attach();
        long appeared = client.await(mark, e -> e.appeared(stick.id()), WAIT_SECONDS,
                stick.id() + " appeared").nanos();
        fromLosetupStart.add((appeared - stick.attachStarted()) / 1e6);
        fromLosetupExit.add(Math.max(0, appeared - stick.attachEnded()) / 1e6);
        long apiAppeared = api.await(apiMark, "appeared", stick.id(), WAIT_SECONDS).nanos();
        apiFromLosetupStart.add((apiAppeared - stick.attachStarted()) / 1e6);
        sticks.awaitKnown(stick, mark); // where udisksd runs, the mount goes through it

        mark = client.mark();
        int status = DiskArbitrationNativeRoutines.DiskArbRequestMount_auto(stick.id());
        if (status != 0) {
            throw new IOException("mount of " + stick.id() + " failed: " + status);
        }
        client.await(mark, e -> e.mounted(stick.id()), WAIT_SECONDS, stick.id() + " mounted");
        // The unmount request goes out from a tool process; its own start-up is timed
        // separately below.
        mark = client.mark();
        apiMark = api.mark();
        long before = System.nanoTime();
        Process tool = new ProcessBuilder(diskarb.toString(), "unmount", stick.id())
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        DiskClient.Event post = client.await(mark,
                e -> e.kind() == DiskClient.Kind.UNMOUNTED && e.disk().equals(stick.id()), WAIT_SECONDS,
                stick.id() + " unmounted");
        if (!tool.waitFor(WAIT_SECONDS, TimeUnit.SECONDS) || tool.exitValue() != 0 || post.error() != 0) {
            throw new IOException("diskarb unmount " + stick.id() + " failed");
        }
        unmountInProcess.add((post.nanos() - before) / 1e6);
        ApiDiskWatcher.Heard apiPost = api.await(apiMark, "unmounted", stick.id(), WAIT_SECONDS);
        if (apiPost.status() != 0) {
            throw new IOException("the Java API's watcher heard " + stick.id() + " unmounted with "
                    + apiPost.status());
        }
        apiUnmount.add((apiPost.nanos() - before) / 1e6);
        mark = client.mark();
        programs.run("losetup", "--detach", stick.device());
        sticks.awaitGone(stick, mark);
    }

    private static void row(String what, List<Double> samples) {
        System.out.printf("  %-66s %8.2f%n", what, MillisTable.median(samples));
    }
}
