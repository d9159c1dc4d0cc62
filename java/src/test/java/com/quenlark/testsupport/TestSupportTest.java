// SPDX-License-Identifier: Apache-2.0
// Tests of the Java test support itself: loop devices, commands, the JNI warning check and the
// build copy other users can read.
package com.quenlark.testsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.util.macos.macosx.QuintaverLibrary;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The shared test support: a loop device is detached on close only while it holds its image,
 * commands give their output and status, child JVMs fail on the JNI warnings of run-junit, and
 * a child JVM of another user runs from a readable copy of the build.
 */
class TestSupportTest {
    /** Loads the library and prints the file it came from. */
    public static final class LoadsTheLibrary {
        public static void main(String[] args) {
            QuintaverLibrary.load();
            System.out.println("location=" + QuintaverLibrary.location());
        }
    }

    @Test
    void closeDetachesItsOwnDeviceAndLeavesOneTakenByAnotherImage(@TempDir Path dir) throws Exception {
        assumeTrue(LoopDevice.available(), LoopDevice.missing());
        Path image = dir.resolve("a.img");
        try (LoopDevice loop = new LoopDevice(image, "mkfs.ext4", "QSUPPORT")) {
            assertTrue(loop.attached());
            assertEquals("/dev/" + loop.id, loop.path());
        }
        assertFalse(Files.exists(image), "the image goes with it");
        assertFalse(Command.check("losetup", "-n", "-O", "BACK-FILE", "--list").contains(image.toString()));

        Path other = dir.resolve("other.img");
        try (RandomAccessFile file = new RandomAccessFile(other.toFile(), "rw")) {
            file.setLength(1 << 20);
        }
        LoopDevice mine = new LoopDevice(image, "mkfs.ext4", "QSUPPORT");
        Command.check("losetup", "-d", mine.path()); // behind its back
        assertFalse(mine.attached());
        Command.Result taken = Command.run("losetup", mine.path(), other.toString());
        assumeTrue(taken.succeeded(), "another process took " + mine.path() + " first: " + taken.output());
        try {
            mine.close();
            assertTrue(Command.check("losetup", "-n", "-O", "BACK-FILE", "--list", mine.path())
                    .contains(other.toString()), "someone else's device stays attached");
        } finally {
            Command.run("losetup", "-d", mine.path());
        }
    }

    @Test
    void commandsGiveTheirOutputAndStatus() throws Exception {
        Command.Result result = Command.run("sh", "-c", "echo out; echo err >&2; exit 3");
        assertEquals(3, result.status());
        assertEquals("out\nerr\n", result.output());
        assertEquals("ok\n", Command.check("echo", "ok"));
        IOException failed = assertThrows(IOException.class, () -> Command.check("sh", "-c", "echo why; exit 1"));
        assertTrue(failed.getMessage().contains("why"), failed.getMessage());
        assertEquals(System.getProperty("user.name").equals("root"), Privileges.isRoot());
    }

    @Test
    void childJvmsFailOnTheWarningLinesOfRunJunit() throws Exception {
        List<String> patterns = Files.readAllLines(Path.of(System.getProperty("quintaver.jniWarnings")));
        assertFalse(patterns.isEmpty());
        for (String pattern : patterns) {
            String line = "[0.1s] " + pattern + " something";
            assertThrows(AssertionError.class, () -> ChildJvm.assertNoJniWarnings("ok\n" + line + "\n"), line);
        }
        ChildJvm.assertNoJniWarnings("WARNING: A terminally deprecated method was called\n");
    }

    @Test
    void aReadableBuildServesAnotherUsersJvmAndGoesOnClose() throws Exception {
        assumeTrue(Privileges.isRoot(), "needs root to start a JVM as another user");
        Path root;
        try (ReadableBuild build = ReadableBuild.copy("authorization-agent")) {
            root = build.binDirectory().getParent();
            // The layout of the build: a framework finds its programs in ../bin.
            assertTrue(Files.isExecutable(Path.of(build.libraryDirectory(), "..", "bin", "authorization-agent")));
            ProcessBuilder child = ChildJvm.builder(build.classPath(), build.libraryDirectory(), LoadsTheLibrary.class)
                    .directory(root.toFile());
            child.command().addAll(0, List.of("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"));
            ChildJvm.Result r = ChildJvm.run(child);
            assertEquals(0, r.exitCode(), r.output());
            assertEquals("location=" + Path.of(build.libraryDirectory(), "libQuintaver.so"), r.output().trim());
        }
        assertFalse(Files.exists(root), "the copy goes on close");
    }
}
