// SPDX-License-Identifier: Apache-2.0
// The disk benchmark's client of the daemon: the natives' event loop on a thread of its own,
// every event kept with the moment it arrived, and waits for the one a measurement ends on.
package com.quenlark.bench;

import com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationClient;
import com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationNativeRoutines;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;

/**
 * Runs {@code runDiskArbLoop} and records what it delivers. A measurement takes a mark before
 * it starts and waits for the first matching event after the mark, so that an event of an
 * earlier step is never taken for the one awaited.
 */
final class DiskClient extends DiskArbitrationClient {
    enum Kind { APPEARED, UNMOUNTED, EJECTED, COMPLETE }

    /** One event: System.nanoTime when the callback ran, and what it said. */
    record Event(long nanos, Kind kind, String disk, String mountpoint, String fsType, int error, int pid) {
        boolean appeared(String id) {
            return kind == Kind.APPEARED && disk.equals(id);
        }

        boolean mounted(String id) {
            return appeared(id) && !mountpoint.isEmpty();
        }

        boolean ejected(String id) {
            return kind == Kind.EJECTED && disk.equals(id);
        }
    }

    private final List<Event> events = new ArrayList<>();

    private DiskClient() {}

    /** A client whose loop runs and has heard the disks present at its start. */
    static DiskClient started() throws IOException, InterruptedException {
        DiskClient client = new DiskClient();
        int mark = client.mark();
        Thread loop = new Thread(() -> DiskArbitrationNativeRoutines.runDiskArbLoop(client), "diskarb");
        loop.setDaemon(true);
        loop.start();
        client.await(mark, e -> e.kind() == Kind.COMPLETE, 10, "the disks present at start");
        return client;
    }

    /** Where the next event will be. */
    synchronized int mark() {
        return events.size();
    }

    /** The first event from mark on that matches, waiting at most the seconds given. */
    synchronized Event await(int mark, Predicate<Event> wanted, long seconds, String what)
            throws IOException, InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        for (int next = mark;; ) {
            for (; next < events.size(); next++) {
                if (wanted.test(events.get(next))) {
                    return events.get(next);
                }
            }
            long left = end - System.nanoTime();
            if (left <= 0) {
                throw new IOException("no event from the daemon within " + seconds + " s: " + what);
            }
            TimeUnit.NANOSECONDS.timedWait(this, left);
        }
    }

    private synchronized void add(Event event) {
        events.add(event);
        notifyAll();
    }

    @Override
    public void DiskAppearedComplete_callback(String disk, int flags, String mountpoint, String ioContent,
            String path, int seq, double time, String fsType, String fsName) {
        add(new Event(System.nanoTime(), Kind.APPEARED, disk, mountpoint, fsType, 0, 0));
    }

    @Override
    public void UnmountPostNotification_callback(String disk, int errorCode, int pid) {
        add(new Event(System.nanoTime(), Kind.UNMOUNTED, disk, "", "", errorCode, pid));
    }

    @Override
    public void EjectPostNotification_callback(String disk, int errorCode, int pid) {
        add(new Event(System.nanoTime(), Kind.EJECTED, disk, "", "", errorCode, pid));
    }

    @Override
    public void NotificationComplete_callback(int type) {
        add(new Event(System.nanoTime(), Kind.COMPLETE, "", "", "", type, 0));
    }
}
