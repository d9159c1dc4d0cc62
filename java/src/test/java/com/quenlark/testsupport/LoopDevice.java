// SPDX-License-Identifier: Apache-2.0
// Test support: a formatted image on a loop device that unmounts, detaches and deletes only
// what is still its own when closed.
package com.quenlark.testsupport;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A small formatted image attached to a loop device for a test. Closing it unmounts what is
 * mounted from it, detaches it and deletes the image, but only while the device still holds
 * this image: a device detached meanwhile and taken by someone else is left alone.
 */
public final class LoopDevice implements AutoCloseable {
    private static final long IMAGE_SIZE = 32L << 20; // sparse

    public final Path image;
    /** The device's name, "loop3" (the BSD name the natives report). */
    public final String id;

    /** Makes a 32 MiB image at image, formats it with mkfs (mkfs.ext4, mkfs.vfat...) and attaches it. */
    public LoopDevice(Path image, String mkfs, String label) throws IOException, InterruptedException {
        this(formatted(image, mkfs, label));
    }

    /** Attaches an existing image as it is (deleted again on close). */
    public LoopDevice(Path image) throws IOException, InterruptedException {
        this.image = image.toRealPath();
        String device = Command.check("losetup", "-f", "--show", this.image.toString()).trim();
        if (!device.startsWith("/dev/loop")) {
            throw new IOException("losetup gave no loop device: " + device);
        }
        id = device.substring("/dev/".length());
    }

    private static Path formatted(Path image, String mkfs, String label) throws IOException, InterruptedException {
        try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "rw")) {
            file.setLength(IMAGE_SIZE);
        }
        if (mkfs.equals("mkfs.vfat")) {
            Command.check("mkfs.vfat", "-n", label, image.toString());
        } else {
            Command.check(mkfs, "-q", "-L", label, image.toString());
        }
        return image;
    }

    /** Whether loop devices can be attached here: root and /dev/loop-control. */
    public static boolean available() {
        return missing() == null;
    }

    /** What is missing to attach loop devices here (for an assumption's message), or null. */
    public static String missing() {
        if (!Privileges.isRoot()) {
            return "needs root to attach a loop device";
        }
        if (!Files.exists(Path.of("/dev/loop-control"))) {
            return "needs loop devices (/dev/loop-control)";
        }
        return null;
    }

    /** "/dev/loop3". */
    public String path() {
        return "/dev/" + id;
    }

    /** Whether the device still holds this image. */
    public boolean attached() throws IOException {
        Path backing = Path.of("/sys/block", id, "loop", "backing_file");
        String file;
        try {
            file = new String(Files.readAllBytes(backing), StandardCharsets.UTF_8).strip();
        } catch (IOException e) {
            // No file (never attached, or detached), or the kernel let go of it while it was
            // read (ENXIO: a detach completes once the last opener, such as udev's probe, closes).
            return false;
        }
        return file.equals(image.toString());
    }

    @Override
    public void close() throws IOException {
        try {
            if (attached()) {
                // Whatever the test left mounted from it goes first.
                for (String line : Files.readAllLines(Path.of("/proc/self/mountinfo"))) {
                    String[] fields = line.split(" ");
                    if (fields.length > 9 && line.contains(" " + path() + " ")) {
                        Command.run("umount", fields[4]);
                    }
                }
                if (attached()) {
                    Command.run("losetup", "-d", path());
                    // A device still open elsewhere (udev probing it after the attach) is only
                    // marked to detach at its last close: wait for that, so the image is free.
                    for (int i = 0; i < 100 && attached(); i++) {
                        Thread.sleep(50);
                    }
                }
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } finally {
            Files.deleteIfExists(image);
        }
    }
}
