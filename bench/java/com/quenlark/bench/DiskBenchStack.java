// SPDX-License-Identifier: Apache-2.0
// What the disk benchmark sets up around its measuring JVM, and takes down again whatever
// happens: its temporary folder, the desktop's disk stack (tests/DiskArbitration/udisks-fixture),
// a private diskarbitrationd, and the loop devices and mounts of its images.
package com.quenlark.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The set-up of one run, closed once (from the run's end or, on Ctrl-C, from a shutdown hook):
 * the child JVM ended, every loop device still holding one of the images unmounted and detached,
 * the daemon stopped, the fixture's cleanup run (it stops only what it started), and the
 * temporary folder removed without crossing into a file system mounted inside it.
 */
final class DiskBenchStack implements AutoCloseable {
    private static final Path MEDIA_OF_ROOT = Path.of("/media/root");

    private final Path dir;
    private final Path fixture;
    private final Path fixtureState;
    private final boolean mediaOfRootExisted = Files.exists(MEDIA_OF_ROOT);
    private final Programs programs;
    private Process daemon;
    private Process child;
    private boolean closed;

    /** A fresh temporary folder every user may enter (the fixture's users reach the socket). */
    DiskBenchStack(Path fixture) throws IOException {
        this.dir = Files.createTempDirectory("diskarb-bench").toRealPath();
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        this.fixture = fixture;
        this.fixtureState = dir.resolve("udisks-state");
        this.programs = new Programs(dir.resolve("stack.out"));
    }

    Path dir() {
        return dir;
    }

    Path socket() {
        return dir.resolve("daemon.sock");
    }

    Path images() {
        return dir.resolve("images");
    }

    /**
     * The system bus, udevd, polkitd and udisksd (started when absent), the udev rule that makes
     * the images sticks, and the fixture's users: "" when all is there, else what is missing.
     */
    synchronized String setUpDesktop() throws IOException, InterruptedException {
        if (fixture == null || !Files.isExecutable(fixture)) {
            return "no " + (fixture == null
                    ? "tests/DiskArbitration/udisks-fixture (quintaver.sourceDir unset)" : fixture);
        }
        Programs.Ran ran = programs.ran(fixture.toString(), "setup", fixtureState.toString());
        Path missing = fixtureState.resolve("missing");
        if (Files.exists(missing)) {
            return Files.readString(missing, StandardCharsets.UTF_8).strip();
        }
        if (ran.status() != 0) {
            return "udisks-fixture setup failed: " + ran.output();
        }
        return "";
    }

    /**
     * Starts diskarbitrationd on the folder's socket, with the desktop's disk service where it
     * runs; its first line (where its devices come from, how it mounts), or null (with the log
     * printed) when it does not come up.
     */
    synchronized String startDaemon(Path bindir) throws IOException, InterruptedException {
        Path log = dir.resolve("daemon.log");
        daemon = new ProcessBuilder(bindir.resolve("diskarbitrationd").toString(),
                "--socket", socket().toString(), "--state-dir", dir.resolve("state").toString(),
                "--media-root", dir.resolve("media").toString(), "--disk-service", "auto")
                .redirectErrorStream(true).redirectOutput(log.toFile()).start();
        for (int i = 0; i < 1000 && daemon.isAlive(); i++) {
            String text = Files.readString(log, StandardCharsets.UTF_8);
            if (text.contains("listening on")) {
                return text.lines().filter(l -> l.contains("listening on")).findFirst().orElse(text);
            }
            Thread.sleep(10);
        }
        System.out.println("disks: the daemon did not come up:\n"
                + Files.readString(log, StandardCharsets.UTF_8));
        return null;
    }

    /** The measuring JVM, ended by close() should it still run. */
    synchronized void watch(Process process) {
        child = process;
    }

    @Override
    public synchronized void close() {
        if (closed) {
            return;
        }
        closed = true;
        List<String> problems = new ArrayList<>();
        end(child, problems, "the measuring JVM");
        try {
            releaseImages();
        } catch (IOException | InterruptedException e) {
            problems.add("releasing the images' loop devices: " + e.getMessage());
        }
        end(daemon, problems, "diskarbitrationd");
        if (fixture != null && Files.isDirectory(fixtureState)) {
            try {
                Programs.Ran ran = programs.ran(fixture.toString(), "cleanup", fixtureState.toString());
                if (ran.status() != 0) {
                    problems.add("udisks-fixture cleanup: " + ran.output());
                }
            } catch (IOException | InterruptedException e) {
                problems.add("udisks-fixture cleanup: " + e.getMessage());
            }
        }
        removeMediaOfRoot();
        try {
            removeTree();
        } catch (IOException e) {
            problems.add("removing " + dir + ": " + e);
        }
        problems.forEach(p -> System.out.println("disks: clean-up: " + p));
    }

    private static void end(Process process, List<String> problems, String what) {
        if (process == null || !process.isAlive()) {
            return;
        }
        try {
            process.destroy();
            if (!process.waitFor(10, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor(10, TimeUnit.SECONDS);
            }
        } catch (InterruptedException e) {
            problems.add("ending " + what + ": interrupted");
        }
    }

    /** Unmounts and detaches every loop device that still holds one of the images. */
    private void releaseImages() throws IOException, InterruptedException {
        if (!Files.isDirectory(images())) {
            return;
        }
        List<Path> imageFiles;
        try (var list = Files.list(images())) {
            imageFiles = list.toList();
        }
        for (Path image : imageFiles) {
            String attached = programs.ran("losetup", "--associated", image.toString()).output();
            for (String line : attached.split("\n")) {
                int colon = line.indexOf(':');
                if (!line.startsWith("/dev/loop") || colon < 0) {
                    continue;
                }
                String device = line.substring(0, colon);
                String targets = programs.ran("findmnt", "--raw", "--noheadings", "--output", "TARGET",
                        "--source", device).output();
                for (String target : targets.split("\n")) {
                    if (!target.isBlank() && programs.ran("umount", target).status() != 0) {
                        programs.ran("umount", "--lazy", target);
                    }
                }
                programs.ran("losetup", "--detach", device);
            }
        }
    }

    /** /media/root, when udisksd made it for the run's mounts and it is empty again. */
    private void removeMediaOfRoot() {
        if (mediaOfRootExisted) {
            return;
        }
        try {
            Files.deleteIfExists(MEDIA_OF_ROOT); // refused while anything is in it
        } catch (IOException e) {
            // not empty: someone else's mounts are there
        }
    }

    /** Deletes the folder, leaving (and reporting) anything on another file system inside it. */
    private void removeTree() throws IOException {
        if (!Files.exists(dir)) {
            return;
        }
        Object device = Files.getAttribute(dir, "unix:dev");
        Files.walkFileTree(dir, new SimpleFileVisitor<>() {
            @Override
            public FileVisitResult preVisitDirectory(Path d, BasicFileAttributes attributes)
                    throws IOException {
                if (!device.equals(Files.getAttribute(d, "unix:dev"))) {
                    throw new IOException(d + " is a mount point still");
                }
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attributes) throws IOException {
                Files.delete(file);
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult postVisitDirectory(Path d, IOException failure) throws IOException {
                if (failure != null) {
                    throw failure;
                }
                Files.delete(d);
                return FileVisitResult.CONTINUE;
            }
        });
    }
}
