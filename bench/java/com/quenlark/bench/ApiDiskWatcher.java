// SPDX-License-Identifier: Apache-2.0
// The disk benchmark's listener through the Java API: a DiskWatcher in a JVM of its own (a
// process runs one disk arbitration loop, and the measuring JVM runs the Mac-shaped one), every
// event it hears sent back with the moment its listener was called.
package com.quenlark.bench;

import com.quenlark.quintaver.Disk;
import com.quenlark.quintaver.DiskListener;
import com.quenlark.quintaver.DiskOutcome;
import com.quenlark.quintaver.DiskWatcher;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Starts the watcher JVM and keeps what it heard: "appeared DISK" and "unmounted DISK STATUS",
 * each with System.nanoTime when the listener ran (the monotonic clock every process on the
 * machine shares, so it compares with the measuring JVM's). A measurement takes a mark before it
 * starts and waits for the first matching event after it, as with {@link DiskClient}.
 */
final class ApiDiskWatcher implements AutoCloseable {
    /** One event the listener heard: when, what, which disk, the outcome's status (unmounted). */
    record Heard(long nanos, String kind, String disk, int status) {}

    private final Process process;
    private final List<Heard> heard = new ArrayList<>();
    private boolean listed;
    private boolean ended;

    private ApiDiskWatcher(Process process) {
        this.process = process;
        Thread reader = new Thread(this::read, "api-disk-watcher output");
        reader.setDaemon(true);
        reader.start();
    }

    /** A watcher JVM whose DiskWatcher has heard the disks present at its start. */
    static ApiDiskWatcher started() throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(System.getProperty("java.home") + "/bin/java",
                "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp",
                System.getProperty("java.class.path"), ApiDiskWatcher.class.getName())
                .redirectError(ProcessBuilder.Redirect.INHERIT);
        ApiDiskWatcher watcher = new ApiDiskWatcher(builder.start());
        synchronized (watcher) {
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
            while (!watcher.listed) {
                long left = end - System.nanoTime();
                if (watcher.ended || left <= 0) {
                    watcher.close();
                    throw new IOException("the Java API's watcher did not list the disks present");
                }
                TimeUnit.NANOSECONDS.timedWait(watcher, left);
            }
        }
        return watcher;
    }

    private void read() {
        try (BufferedReader lines = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = lines.readLine()) != null; ) {
                String[] words = line.split(" ");
                synchronized (this) {
                    if (words[0].equals("listed")) {
                        listed = true;
                    } else {
                        heard.add(new Heard(Long.parseLong(words[0]), words[1], words[2],
                                words.length > 3 ? Integer.parseInt(words[3]) : 0));
                    }
                    notifyAll();
                }
            }
        } catch (IOException | RuntimeException e) {
            // the watcher JVM ended; awaits fail by their bound
        }
        synchronized (this) {
            ended = true;
            notifyAll();
        }
    }

    /** Where the next event will be. */
    synchronized int mark() {
        return heard.size();
    }

    /** The first event of the kind and disk from mark on, waiting at most the seconds given. */
    synchronized Heard await(int mark, String kind, String disk, long seconds)
            throws IOException, InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        for (int next = mark;; ) {
            for (; next < heard.size(); next++) {
                Heard h = heard.get(next);
                if (h.kind().equals(kind) && h.disk().equals(disk)) {
                    return h;
                }
            }
            long left = end - System.nanoTime();
            if (ended || left <= 0) {
                throw new IOException("the Java API's watcher heard no " + kind + " of " + disk + " within "
                        + seconds + " s");
            }
            TimeUnit.NANOSECONDS.timedWait(this, left);
        }
    }

    /** Ends the watcher JVM: its standard input closed, it closes its watcher and exits. */
    @Override
    public void close() throws InterruptedException {
        try {
            process.getOutputStream().close();
        } catch (IOException e) {
            // gone already
        }
        if (!process.waitFor(10, TimeUnit.SECONDS)) {
            process.destroyForcibly().waitFor();
        }
    }

    /** The watcher JVM: prints each event with the moment its listener ran, until its input ends. */
    public static void main(String[] args) throws Exception {
        DiskListener listener = new DiskListener() {
            @Override
            public void diskAppeared(Disk disk) {
                long now = System.nanoTime();
                System.out.println(now + " appeared " + disk.id());
            }

            @Override
            public void disksListed() {
                System.out.println("listed");
            }

            @Override
            public void unmounted(String disk, DiskOutcome outcome) {
                long now = System.nanoTime();
                System.out.println(now + " unmounted " + disk + " " + outcome.status());
            }
        };
        try (DiskWatcher watcher = DiskWatcher.start(listener)) {
            while (System.in.read() >= 0) {
                // until the measuring JVM closes our input
            }
        }
    }
}
