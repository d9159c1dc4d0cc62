// SPDX-License-Identifier: Apache-2.0
// The disk benchmark beside the desktop's own tool: a stick's mount and eject asked of the disk
// arbitration daemon (through the natives and through the diskarb tool) against udisksctl, on
// the same UDisks2; and a user's mount by the diskarb tool against udisksctl as that user.
package com.quenlark.bench;

import com.quenlark.bench.BenchSticks.Stick;
import com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationNativeRoutines;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;

/**
 * Each sample of each contender is a fresh stick (attached, known to udev, udisksd and the
 * daemon before the clock starts). The contenders take turns, in an order that rotates from
 * sample to sample, so that the machine's drift falls on all of them.
 */
final class DesktopDisksBench {
    static final String USER = "qvdisk-active"; // the fixture's user that may mount and eject
    private static final int WARMUP = 2;
    private static final int SAMPLES = 25;
    private static final long WAIT_SECONDS = 20;

    private static final String NATIVES = "natives (request -> callback)";
    private static final String NATIVES_RETURN = "natives (request -> it returns)";
    private static final String TOOL = "diskarb tool (process to exit)";
    private static final String UDISKSCTL = "udisksctl (process to exit)";
    private static final String USER_TOOL = "diskarb mount as " + USER;
    private static final String USER_UDISKSCTL = "udisksctl mount as " + USER;

    private final DiskClient client;
    private final BenchSticks sticks;
    private final Programs programs;
    private final Path diskarb;
    private final Map<String, String> toDaemon;
    private final long self = ProcessHandle.current().pid();

    /** socket: the private daemon's, for the tool run as the user (whose environment is reset). */
    DesktopDisksBench(DiskClient client, BenchSticks sticks, Programs programs, Path diskarb, String socket) {
        this.client = client;
        this.sticks = sticks;
        this.programs = programs;
        this.diskarb = diskarb;
        this.toDaemon = Map.of("QUINTAVER_DISKARB_SOCKET", socket);
    }

    /**
     * What one sample took: to its end (the callback, or the programs' exit) and, for the
     * natives, to the request's return.
     */
    private record Timing(long toEnd, long toReturn) {
        void addTo(MillisTable table, String way) {
            table.add(way, toEnd);
            if (way.equals(NATIVES)) {
                table.add(NATIVES_RETURN, toReturn);
            }
        }
    }

    /** The tables as root; then, when the fixture's user can run the tool, the user's mounts. */
    void run(Path dir) throws Exception {
        MillisTable mount = new MillisTable("mount of a 64 MiB ext4 stick as root, through UDisks2",
                NATIVES, NATIVES_RETURN, TOOL, UDISKSCTL)
                .note("natives: DiskArbRequestMount_auto to DiskAppearedComplete_callback with the mount")
                .note("  point (sent when the mount shows in the mount table) and to the call's return")
                .note("  (once UDisks2 has answered the daemon); diskarb mount DISK and")
                .note("  udisksctl mount --no-user-interaction -b DEV: start to exit");
        MillisTable eject = new MillisTable("eject of the stick as root (unmounted, loop device deleted)",
                NATIVES, NATIVES_RETURN, TOOL, UDISKSCTL)
                .note("natives: DiskArbEjectRequest_auto (from C in the JVM) to")
                .note("  EjectPostNotification_callback and to the call's return, after every client's")
                .note("  answer (one here: the JVM's loop); diskarb eject DISK: start to exit;")
                .note("  udisksctl: unmount -b DEV, then loop-delete -b DEV, both run to exit");
        List<String> ways = List.of(NATIVES, TOOL, UDISKSCTL);
        for (int i = 0; i < WARMUP + SAMPLES; i++) {
            for (int k = 0; k < ways.size(); k++) {
                String way = ways.get((i + k) % ways.size());
                Stick stick = sticks.attachKnown();
                Timing mounted = mount(way, stick);
                Timing ejected = eject(way, stick);
                if (i >= WARMUP) {
                    mounted.addTo(mount, way);
                    ejected.addTo(eject, way);
                }
            }
        }
        mount.print();
        eject.print();
        userMounts(dir);
    }

    private Timing mount(String way, Stick stick) throws Exception {
        int mark = client.mark();
        long start = System.nanoTime();
        long end;
        long returned = 0;
        switch (way) {
            case NATIVES -> {
                int status = DiskArbitrationNativeRoutines.DiskArbRequestMount_auto(stick.id());
                returned = System.nanoTime() - start;
                if (status != 0) {
                    throw new IOException("DiskArbRequestMount_auto(" + stick.id() + "): " + status);
                }
                end = mounted(stick, mark).nanos();
            }
            case TOOL -> end = timedRun(List.of(diskarb.toString(), "mount", stick.id()));
            default -> end = timedRun(udisksctl("mount", stick));
        }
        mounted(stick, mark); // whoever mounted it, the clients know before the eject starts
        return new Timing(end - start, returned);
    }

    private Timing eject(String way, Stick stick) throws Exception {
        int mark = client.mark();
        long start = System.nanoTime();
        long end;
        long returned = 0;
        switch (way) {
            case NATIVES -> {
                int status = DiskFloor.ejectRequest(stick.id());
                returned = System.nanoTime() - start;
                if (status != 0) {
                    throw new IOException("DiskArbEjectRequest_auto(" + stick.id() + "): " + status);
                }
                DiskClient.Event post = client.await(mark, e -> e.ejected(stick.id()) && e.pid() == self,
                        WAIT_SECONDS, stick.id() + " ejected");
                if (post.error() != 0) {
                    throw new IOException("the eject of " + stick.id() + " failed: " + post.error());
                }
                end = post.nanos();
            }
            case TOOL -> end = timedRun(List.of(diskarb.toString(), "eject", stick.id()));
            default -> {
                timedRun(udisksctl("unmount", stick));
                end = timedRun(udisksctl("loop-delete", stick));
            }
        }
        sticks.awaitGone(stick, mark);
        return new Timing(end - start, returned);
    }

    private DiskClient.Event mounted(Stick stick, int mark) throws Exception {
        return client.await(mark, e -> e.mounted(stick.id()), WAIT_SECONDS, stick.id() + " mounted");
    }

    private static List<String> udisksctl(String verb, Stick stick) {
        return List.of("udisksctl", verb, "--no-user-interaction", "-b", stick.device());
    }

    /** Runs a program that must succeed; the moment it exited. */
    private long timedRun(List<String> command) throws Exception {
        Programs.Ran ran = programs.ran(command, Map.of());
        long end = System.nanoTime();
        if (ran.status() != 0) {
            throw new IOException(String.join(" ", command) + " (status " + ran.status() + "): "
                    + ran.output());
        }
        return end;
    }

    /**
     * A user's mount: the daemon asks polkit about the requesting process and hands the mount
     * back to it, whose client library asks UDisks2 as the user; udisksctl asks UDisks2 itself.
     * Both are processes started through setpriv. Each stick is ejected through the natives
     * afterwards (untimed).
     */
    private void userMounts(Path dir) throws Exception {
        Path tool = toolForUser(dir);
        if (tool == null) {
            return;
        }
        MillisTable mount = new MillisTable("mount of the stick by " + USER + " (a polkit rule allows it)",
                USER_TOOL, USER_UDISKSCTL)
                .note("each: setpriv to the user, the program run to its exit; mounted in /media/" + USER);
        List<String> ways = List.of(USER_TOOL, USER_UDISKSCTL);
        for (int i = 0; i < WARMUP + SAMPLES; i++) {
            for (int k = 0; k < ways.size(); k++) {
                String way = ways.get((i + k) % ways.size());
                Stick stick = sticks.attachKnown();
                int mark = client.mark();
                List<String> command = way.equals(USER_TOOL)
                        ? Programs.asUser(USER, toDaemon, tool.toString(), "mount", stick.id())
                        : Programs.asUser(USER, Map.of(), udisksctl("mount", stick).toArray(String[]::new));
                long start = System.nanoTime();
                long end = timedRun(command);
                String place = mounted(stick, mark).mountpoint();
                if (!place.startsWith("/media/" + USER + "/")) {
                    throw new IOException(stick.id() + " mounted at " + place + ", not as " + USER + "'s");
                }
                if (i >= WARMUP) {
                    mount.add(way, end - start);
                }
                eject(NATIVES, stick);
            }
        }
        mount.print();
    }

    /**
     * The diskarb tool where the user can run it: in place, else a copy of it and of the
     * libraries it loads from the build (for a checkout under a private directory) in dir; null
     * (and a line said) when neither runs.
     */
    private Path toolForUser(Path dir) throws Exception {
        if (runsAsUser(diskarb)) {
            return diskarb;
        }
        Path bin = Files.createDirectories(dir.resolve("for-user/bin"));
        Path lib = Files.createDirectories(dir.resolve("for-user/lib"));
        Path buildLib = diskarb.getParent().resolveSibling("lib").toRealPath();
        for (String line : programs.run("ldd", diskarb.toString()).split("\n")) {
            int arrow = line.indexOf("=> ");
            if (arrow < 0) {
                continue;
            }
            Path library = Path.of(line.substring(arrow + 3).replaceAll(" \\(0x[0-9a-f]+\\)$", "").strip());
            if (library.isAbsolute() && library.toRealPath().startsWith(buildLib)) {
                Path copied = lib.resolve(library.getFileName());
                Files.copy(library, copied, StandardCopyOption.REPLACE_EXISTING);
                Files.setPosixFilePermissions(copied, PosixFilePermissions.fromString("rw-r--r--"));
            }
        }
        Path copy = bin.resolve("diskarb");
        Files.copy(diskarb, copy, StandardCopyOption.REPLACE_EXISTING);
        Files.setPosixFilePermissions(copy, PosixFilePermissions.fromString("rwxr-xr-x"));
        if (runsAsUser(copy)) {
            return copy;
        }
        System.out.println();
        System.out.println("disks: a user's mount skipped, " + USER + " cannot run " + copy + ": "
                + statusAsUser(copy).output());
        return null;
    }

    private boolean runsAsUser(Path tool) throws Exception {
        return statusAsUser(tool).status() == 0;
    }

    private Programs.Ran statusAsUser(Path tool) throws Exception {
        return programs.ran(Programs.asUser(USER, toDaemon, tool.toString(), "status"), Map.of());
    }
}
