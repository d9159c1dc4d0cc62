// SPDX-License-Identifier: Apache-2.0
// A leak check of the disk arbitration loop native: thousands of reruns in a child JVM against
// a server that hangs up at once must not grow its resident memory.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationClient;
import com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationNativeRoutines;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The disk arbitration loop native run again and again in one process, against a daemon
 * stand-in that cuts every connection at once, so that each call connects, sets up, runs its
 * loop and returns. What one call keeps must not pile up with the calls.
 */
class DiskArbLoopRerunTest {
    static final int WARM_UP = 2_000;
    static final int RUNS = 10_000;
    // Each call that kept its 1024-byte reply buffer would add over 10 MB here.
    static final long MOST_GROWTH = 4L << 20;

    @Test
    void rerunningTheLoopDoesNotGrowTheProcess(@TempDir Path dir) throws Exception {
        Path socket = dir.resolve("hangup.sock");
        Process server = new ProcessBuilder(ChildJvm.binDirectory() + "/hangup-server", socket.toString())
                .redirectErrorStream(true).start();
        try {
            BufferedReader serverOut = new BufferedReader(
                    new InputStreamReader(server.getInputStream(), StandardCharsets.UTF_8));
            String ready = serverOut.readLine();
            assertTrue("listening".equals(ready), "hangup-server: " + ready);

            ProcessBuilder builder = ChildJvm.builder(Child.class, Integer.toString(WARM_UP),
                    Integer.toString(RUNS));
            // A fixed, touched heap, so that what grows is native memory.
            builder.command().addAll(1, java.util.List.of("-Xms32m", "-Xmx32m", "-XX:+AlwaysPreTouch"));
            builder.environment().put("QUINTAVER_DISKARB_SOCKET", socket.toString());
            Process child = builder.start();
            child.getOutputStream().close();
            String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            assertTrue(child.waitFor(120, TimeUnit.SECONDS), output);
            ChildJvm.assertNoJniWarnings(output);
            String grew = output.lines().filter(l -> l.startsWith("grew=")).findFirst().orElse(null);
            assertTrue(grew != null, output);
            long bytes = Long.parseLong(grew.substring("grew=".length()));
            assertTrue(bytes < MOST_GROWTH, RUNS + " more calls grew the process by " + bytes + " bytes\n" + output);
        } finally {
            server.destroyForcibly();
            Files.deleteIfExists(socket);
        }
    }

    /** Child JVM: calls the loop WARM_UP times, then RUNS times more, and prints the growth. */
    public static final class Child {
        public static void main(String[] args) throws Exception {
            int warmUp = Integer.parseInt(args[0]);
            int runs = Integer.parseInt(args[1]);
            long[] rss = new long[2];
            Thread loops = new Thread(() -> {
                DiskArbitrationClient client = new DiskArbitrationClient();
                for (int i = 0; i < warmUp; i++) {
                    DiskArbitrationNativeRoutines.runDiskArbLoop(client);
                }
                rss[0] = residentBytes();
                for (int i = 0; i < runs; i++) {
                    DiskArbitrationNativeRoutines.runDiskArbLoop(client);
                }
                rss[1] = residentBytes();
            });
            loops.start();
            loops.join(100_000);
            if (loops.isAlive()) {
                System.out.println("the loop did not return when its connection ended");
                System.exit(1);
            }
            System.out.println("grew=" + (rss[1] - rss[0]));
        }

        static long residentBytes() {
            try {
                for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                    if (line.startsWith("VmRSS:")) {
                        return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
                    }
                }
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
            return -1;
        }
    }
}
