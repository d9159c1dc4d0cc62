// SPDX-License-Identifier: Apache-2.0
// Sleep notice latency: logind's PrepareForSleep(true) to the Java handler through the natives,
// and through the Java API's SleepWatcher, and the handler's answer to the inhibitor's release,
// beside a bare sd-bus C client.
package com.quenlark.bench;

import com.quenlark.quintaver.SleepListener;
import com.quenlark.quintaver.SleepWatcher;
import com.quenlark.util.macos.macosx.MacOSXPowerManager;
import com.quenlark.util.powermanagement.SystemWillSleep;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * On a private system bus with the mock logind (tests/support/with-mock-logind, run around a
 * child JVM, once for the natives' power manager and once for the Java API's SleepWatcher): from
 * the mock's PrepareForSleep(true) to the handler, and from the handler's answer to the inhibitor
 * leaving logind's list, each beside a bare sd-bus C
 * client that hears the same signal and closes its own inhibitor at once. Medians of 40
 * samples, in milliseconds; a release is seen by polling logind's list, so it includes up to
 * one ListInhibitors round trip.
 */
final class PowerBench implements Benchmark {
    private static final int WARMUP = 5;
    private static final int SAMPLES = 40;
    private static final String RESULT = "RESULT ";
    /** The name the Java side's registration is listed under. */
    private static final String JAVA_SIDE = "bench-java";

    @Override
    public String name() {
        return "power";
    }

    @Override
    public void run() throws Exception {
        Path source = Path.of(System.getProperty("quintaver.sourceDir", "."));
        Path wrapper = source.resolve("tests/support/with-mock-logind");
        if (!Files.isExecutable(wrapper)) {
            System.out.println("power: skipped, no " + wrapper);
            return;
        }
        for (String registrant : new String[] {"natives", "watcher"}) {
            runChild(source, wrapper, registrant);
        }
    }

    private static void runChild(Path source, Path wrapper, String registrant) throws Exception {
        // The natives trace every notification on standard output: only the child's result
        // lines are passed on.
        Process child = new ProcessBuilder(wrapper.toString(),
                source.resolve("tests/IOKit/power-test-bus.conf").toString(),
                System.getProperty("java.home") + "/bin/java",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-Dquintaver.application.name=" + JAVA_SIDE, "-cp",
                System.getProperty("java.class.path"), PowerBench.class.getName(), registrant)
                .redirectErrorStream(true).start();
        List<String> other = new ArrayList<>();
        try (BufferedReader lines = new BufferedReader(
                new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = lines.readLine()) != null;) {
                if (line.startsWith(RESULT)) {
                    System.out.println(line.substring(RESULT.length()));
                } else {
                    other.add(line);
                }
            }
        }
        if (child.waitFor() != 0) {
            System.out.println("power: the child failed:");
            other.forEach(System.out::println);
        }
    }

    public static void main(String[] args) throws Exception {
        String missing = System.getenv("QUINTAVER_MOCK_LOGIND_MISSING");
        if (missing != null) {
            System.out.println(RESULT + "power: skipped, missing " + missing);
            return;
        }
        if (!PowerFloor.startClient()) {
            throw new IllegalStateException("the bare client could not register with logind");
        }
        boolean watcher = args.length > 0 && args[0].equals("watcher");
        LinkedBlockingQueue<long[]> handled = new LinkedBlockingQueue<>();
        SleepWatcher sleepWatcher = null;
        if (watcher) {
            sleepWatcher = SleepWatcher.start(new SleepListener() {
                @Override
                public void willSleep() {
                    long arrived = System.nanoTime();
                    handled.add(new long[] {arrived, System.nanoTime()});
                }
            });
        } else {
            MacOSXPowerManager manager = new MacOSXPowerManager();
            manager.addPowerManagementListener(event -> {
                long arrived = System.nanoTime();
                if (event instanceof SystemWillSleep) {
                    handled.add(new long[] {arrived, System.nanoTime()});
                }
                return true;
            });
            Thread loop = new Thread(manager::runPowerManagementLoop, "power");
            loop.setDaemon(true);
            loop.start();
        }
        awaitHeld(1);

        List<Double> toJava = new ArrayList<>();
        List<Double> toFloor = new ArrayList<>();
        List<Double> javaRelease = new ArrayList<>();
        List<Double> floorRelease = new ArrayList<>();
        for (int i = 0; i < WARMUP + SAMPLES; i++) {
            long sent = PowerFloor.emitPrepareForSleep(true);
            long[] java = handled.poll(10, TimeUnit.SECONDS);
            long floor = PowerFloor.nextArrival(10_000);
            if (sent < 0 || java == null || floor < 0) {
                throw new IllegalStateException("a PrepareForSleep went unheard");
            }
            long javaGone = -1;
            long floorGone = -1;
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
            while ((javaGone < 0 || floorGone < 0) && System.nanoTime() < end) {
                int[] held = held();
                long now = System.nanoTime();
                if (javaGone < 0 && held[0] == 0) javaGone = now;
                if (floorGone < 0 && held[1] == 0) floorGone = now;
            }
            if (i >= WARMUP) {
                toJava.add((java[0] - sent) / 1e6);
                toFloor.add((floor - sent) / 1e6);
                javaRelease.add((javaGone - java[1]) / 1e6);
                floorRelease.add((floorGone - floor) / 1e6);
            }
            PowerFloor.emitPrepareForSleep(false);
            awaitHeld(1);
        }
        if (sleepWatcher != null) {
            sleepWatcher.close();
        }
        PowerFloor.stopClient();
        System.out.println(RESULT);
        System.out.println(RESULT + "sleep notice through the mock logind, " + SAMPLES
                + " samples, median milliseconds" + (watcher ? ": the Java API's SleepWatcher" : ": the natives"));
        row(watcher ? "PrepareForSleep(true) -> SleepListener.willSleep (Java API)"
                : "PrepareForSleep(true) -> firePowerManagementEvent (natives)", median(toJava));
        row("PrepareForSleep(true) -> bare sd-bus C client", median(toFloor));
        row((watcher ? "willSleep's return" : "handler's answer") + " -> inhibitor gone from logind's list",
                median(javaRelease));
        row("C client hears it, closes -> inhibitor gone from the list", median(floorRelease));
    }

    private static void row(String what, double ms) {
        System.out.printf(RESULT + "  %-62s %8.3f%n", what, ms);
    }

    /** Waits until logind lists `count` inhibitors for the natives and for the floor each. */
    private static void awaitHeld(int count) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        for (int[] held = held(); held[0] != count || held[1] != count; held = held()) {
            if (System.nanoTime() > end) {
                throw new IllegalStateException("the inhibitors held are " + held[0] + " (Java) and "
                        + held[1] + " (floor), not " + count + " each");
            }
            Thread.sleep(2);
        }
    }

    /** The inhibitors logind lists for the Java side and for the floor. */
    private static int[] held() {
        int[] held = PowerFloor.inhibitorsOf(new String[] {JAVA_SIDE, "bench-floor"});
        if (held == null) throw new IllegalStateException("logind's inhibitor list is not there");
        return held;
    }

    private static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        return sorted.get(sorted.size() / 2);
    }
}
