// SPDX-License-Identifier: Apache-2.0
// The disk benchmark's sticks: ext4 images labelled QVSTICK... (the disk fixture's udev rule makes
// such loop devices USB sticks to the desktop), attached afresh for every sample.
package com.quenlark.bench;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Fresh loop devices of a few same-sized images, taken in turn: a loop device freed by an eject
 * is often the next one attached, and with another image behind it the daemon can tell the new
 * disk from the one just ejected even when it hears of both at once.
 */
final class BenchSticks {
    static final String LABEL = "QVSTICKBENCH";
    private static final long SIZE = 64L << 20;
    private static final int IMAGES = 2;
    private static final long WAIT_SECONDS = 20;

    /** One attached image: the disk's identifier (loop3) and when losetup started and ended. */
    record Stick(String id, Path image, long attachStarted, long attachEnded) {
        String device() {
            return "/dev/" + id;
        }
    }

    private final List<Path> images = new ArrayList<>();
    private final DiskClient client;
    private final Programs programs;
    private final boolean udisks;
    private int next;

    /** Makes the images in dir; udisks: whether udisksd runs (and is to be waited for). */
    BenchSticks(Path dir, DiskClient client, Programs programs, boolean udisks)
            throws IOException, InterruptedException {
        this.client = client;
        this.programs = programs;
        this.udisks = udisks;
        Files.createDirectories(dir);
        for (int i = 0; i < IMAGES; i++) {
            Path image = dir.resolve("stick" + i + ".img");
            try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "rw")) {
                file.setLength(SIZE);
            }
            programs.run("mkfs.ext4", "-q", "-L", LABEL, image.toString());
            images.add(image);
        }
    }

    /** Attaches the next image to a free loop device; nothing waited for. */
    Stick attach() throws IOException, InterruptedException {
        Path image = images.get(next++ % images.size());
        long started = System.nanoTime();
        String device = programs.run("losetup", "--find", "--show", image.toString());
        long ended = System.nanoTime();
        return new Stick(device.replace("/dev/", ""), image, started, ended);
    }

    /**
     * Waits (after attach, with the client's mark taken before it) until udev is done with the
     * device, the daemon has announced the disk with its file system and, where udisksd runs, it
     * knows the stick by its label as a non-system device.
     */
    void awaitKnown(Stick stick, int mark) throws IOException, InterruptedException {
        programs.run("udevadm", "settle", "--timeout=" + WAIT_SECONDS);
        client.await(mark, e -> e.appeared(stick.id()) && e.fsType().equals("ext4"), WAIT_SECONDS,
                stick.id() + " announced with its file system");
        if (!udisks) {
            return;
        }
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        String info = "";
        while (System.nanoTime() < end) {
            info = programs.ran("udisksctl", "info", "-b", stick.device()).output();
            if (property(info, "IdLabel").equals(LABEL) && property(info, "HintSystem").equals("false")) {
                return;
            }
            Thread.sleep(20);
        }
        throw new IOException("udisksd does not take " + stick.device() + " for a stick labelled " + LABEL
                + " (is the fixture's udev rule there?):\n" + info);
    }

    /** Attaches the next image and waits until everyone knows it. */
    Stick attachKnown() throws IOException, InterruptedException {
        int mark = client.mark();
        Stick stick = attach();
        awaitKnown(stick, mark);
        return stick;
    }

    /**
     * Waits until the stick's loop device no longer holds its image and the daemon has said the
     * disk went (an eject post-notification after mark), then for udev to be done with it.
     */
    void awaitGone(Stick stick, int mark) throws IOException, InterruptedException {
        client.await(mark, e -> e.ejected(stick.id()), WAIT_SECONDS, stick.id() + " gone");
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (holdsImage(stick)) {
            if (System.nanoTime() > end) {
                throw new IOException(stick.device() + " still holds " + stick.image());
            }
            Thread.sleep(10);
        }
        programs.run("udevadm", "settle", "--timeout=" + WAIT_SECONDS);
    }

    /** Whether the loop device still has the stick's image behind it. */
    boolean holdsImage(Stick stick) throws IOException {
        Path backing = Path.of("/sys/block", stick.id(), "loop/backing_file");
        try {
            return Files.readString(backing).strip().equals(stick.image().toString());
        } catch (java.nio.file.NoSuchFileException e) {
            return false;
        }
    }

    /** A property as `udisksctl info` shows it ("IdLabel: QVSTICK1"); "" when it shows none. */
    static String property(String info, String name) {
        for (String line : info.split("\n")) {
            String trimmed = line.strip();
            if (trimmed.startsWith(name + ":")) {
                return trimmed.substring(name.length() + 1).strip();
            }
        }
        return "";
    }
}
