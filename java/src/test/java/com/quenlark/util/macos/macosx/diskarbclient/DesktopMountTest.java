// SPDX-License-Identifier: Apache-2.0
// A user's JVM asks for a mount on the desktop's disk stack (tests/DiskArbitration/udisks-fixture):
// the desktop's disk service makes it, for that user, where the desktop puts it.
package com.quenlark.util.macos.macosx.diskarbclient;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.LoopDevice;
import com.quenlark.testsupport.ReadableBuild;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class DesktopMountTest {
    static final String USER = "qvdisk-active";
    static final String LABEL = "QVSTICKJVM";

    Path dir;
    Process daemon;
    LoopDevice stick;

    @BeforeEach
    void startTheDaemon() throws IOException, InterruptedException {
        assumeTrue(LoopDevice.available(), LoopDevice.missing());
        String fixture = System.getenv("QUINTAVER_UDISKS_FIXTURE");
        assumeTrue(fixture != null && Files.isDirectory(Path.of(fixture)),
                "the desktop's disk stack (tests/DiskArbitration/udisks-fixture) is not set up");
        Path missing = Path.of(fixture, "missing");
        assumeTrue(!Files.exists(missing) || Files.readString(missing).isBlank(),
                () -> readOrEmpty(missing).strip());
        dir = Files.createTempDirectory("desktop-mount-test");
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        // With its default disk service: the desktop's, which runs here.
        daemon = new ProcessBuilder(ChildJvm.binDirectory() + "/diskarbitrationd", "--socket", socket(),
                "--state-dir", dir.resolve("state").toString(), "--media-root", dir.resolve("media").toString())
                .redirectErrorStream(true).redirectOutput(dir.resolve("daemon.log").toFile()).start();
        assertTrue(eventually(() -> status() != null), "the daemon did not start: " + log());
        assertTrue(log().contains("mounts through the desktop's disk service"), log());
    }

    @AfterEach
    void cleanUp() throws IOException, InterruptedException {
        if (stick != null) {
            Command.run("udisksctl", "unmount", "--no-user-interaction", "-b", stick.path());
            stick.close();
            Files.deleteIfExists(Path.of("/media", USER, LABEL)); // only when left empty
        }
        if (daemon != null) {
            daemon.destroy();
            assertTrue(daemon.waitFor(10, TimeUnit.SECONDS), "the daemon did not stop on SIGTERM");
        }
        if (dir != null) {
            Command.run("rm", "-rf", "--one-file-system", dir.toString());
        }
    }

    @Test
    void aUsersMountIsMadeByTheDesktopForThatUser() throws IOException, InterruptedException {
        stick = new LoopDevice(dir.resolve("stick.img"), "mkfs.ext4", LABEL);
        assertTrue(eventually(() -> udisks("HintSystem").equals("false") && udisks("IdLabel").equals(LABEL)),
                "udisksd does not take " + stick.path() + " for a stick");
        assertTrue(eventually(() -> String.valueOf(status()).contains("disk " + stick.id + " mountpoint= fstype=ext4 ")),
                "the daemon does not know " + stick.id + ": " + status());

        try (ReadableBuild build = ReadableBuild.copy()) {
            List<String> command = new ArrayList<>(List.of("setpriv", "--reuid=" + USER, "--regid=" + USER,
                    "--init-groups", System.getProperty("java.home") + "/bin/java", "-Xcheck:jni",
                    "-Djava.library.path=" + build.libraryDirectory(), "-cp", build.classPath(),
                    DesktopMountChild.class.getName(), stick.id));
            ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true).directory(dir.toFile());
            builder.environment().put("QUINTAVER_DISKARB_SOCKET", socket());
            builder.environment().put("HOME", Command.check("getent", "passwd", USER).split(":")[5]);
            ChildJvm.Result result = ChildJvm.run(builder);
            assertEquals(0, result.exitCode(), result.output());
            assertTrue(result.output().lines().anyMatch("status=0"::equals), result.output() + log());
        }
        String place = "/media/" + USER + "/" + LABEL;
        assertEquals(place, Command.check("findmnt", "--noheadings", "--output", "TARGET", "--source",
                stick.path()).strip());
        assertEquals(place, udisks("MountPoints"));
    }

    String socket() {
        return dir.resolve("daemon.sock").toString();
    }

    /** The daemon's status text, as diskarb shows it; null when no daemon answers. */
    String status() {
        try {
            Command.Result result = Command.run("env", "QUINTAVER_DISKARB_SOCKET=" + socket(),
                    ChildJvm.binDirectory() + "/diskarb", "status");
            return result.succeeded() ? result.output() : null;
        } catch (IOException | InterruptedException e) {
            return null;
        }
    }

    /** A property of the stick as {@code udisksctl info} shows it; "" when it shows none. */
    String udisks(String name) {
        try {
            return Command.run("udisksctl", "info", "-b", stick.path()).output().lines().map(String::strip)
                    .filter(line -> line.startsWith(name + ":"))
                    .map(line -> line.substring(name.length() + 1).strip()).findFirst().orElse("");
        } catch (IOException | InterruptedException e) {
            return "";
        }
    }

    String log() {
        return readOrEmpty(dir.resolve("daemon.log"));
    }

    static String readOrEmpty(Path file) {
        try {
            return Files.readString(file, StandardCharsets.UTF_8);
        } catch (IOException e) {
            return "";
        }
    }

    static boolean eventually(BooleanSupplier condition) throws InterruptedException {
        for (int i = 0; i < 200; i++) {
            if (condition.getAsBoolean()) {
                return true;
            }
            Thread.sleep(100);
        }
        return condition.getAsBoolean();
    }
}
