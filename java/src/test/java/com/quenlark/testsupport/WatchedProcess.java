// SPDX-License-Identifier: Apache-2.0
// Test support: a process left running while a test acts, its output lines collected as they
// come so the test can wait for one.
package com.quenlark.testsupport;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;

/**
 * A started process (standard error merged into its output, as {@link ChildJvm#builder} sets
 * up) whose lines a test waits for. Closing it kills the process and fails on the JNI warning
 * lines a child JVM may have printed.
 */
public class WatchedProcess implements AutoCloseable {
    private static final long WAIT_SECONDS = 10;

    private final Process process;
    private final List<String> lines = new ArrayList<>();

    public WatchedProcess(ProcessBuilder builder) throws IOException {
        process = builder.redirectErrorStream(true).start();
        process.getOutputStream().close();
        Thread reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = in.readLine()) != null;) {
                    synchronized (lines) {
                        lines.add(line);
                        lines.notifyAll();
                    }
                }
            } catch (IOException e) {
                // the process is gone
            }
        });
        reader.setDaemon(true);
        reader.start();
    }

    public Process process() {
        return process;
    }

    /** The index of the first line from `from` on that matches; fails after 10 s. */
    public int await(int from, Predicate<String> match) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        synchronized (lines) {
            for (;;) {
                for (int i = from; i < lines.size(); i++) {
                    if (match.test(lines.get(i))) return i;
                }
                long left = end - System.nanoTime();
                if (left <= 0) throw new AssertionError("no such line in:\n" + output());
                TimeUnit.NANOSECONDS.timedWait(lines, left);
            }
        }
    }

    /** The index of the first line equal to `line`. */
    public int await(String line) throws InterruptedException {
        return await(0, line::equals);
    }

    /** Line i, once it has come; fails after 10 s. */
    public String line(int i) throws InterruptedException {
        await(i, l -> true);
        synchronized (lines) {
            return lines.get(i);
        }
    }

    /** Everything printed so far. */
    public String output() {
        synchronized (lines) {
            return String.join("\n", lines);
        }
    }

    @Override
    public void close() {
        process.destroyForcibly();
        try {
            process.waitFor(WAIT_SECONDS, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        ChildJvm.assertNoJniWarnings(output());
    }
}
