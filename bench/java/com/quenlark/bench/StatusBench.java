// SPDX-License-Identifier: Apache-2.0
// The Java API's file status against jnr-posix's lstat and java.nio's "unix:*" view, medians
// side by side in one run, with the goals as ratios.
package com.quenlark.bench;

import com.quenlark.quintaver.BsdFiles;
import com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines;
import com.quenlark.util.macos.macosx.StatStructure;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import jnr.posix.POSIX;
import jnr.posix.POSIXFactory;

/** BsdFiles.status (a record from one primitive array) against what a Java developer has. */
final class StatusBench implements Benchmark {
    @Override
    public String name() {
        return "status";
    }

    @Override
    public void run() throws Exception {
        String file = "/etc/passwd";
        Path path = Path.of(file);
        POSIX jnr = POSIXFactory.getNativePOSIX();
        MacOSXNativeFileRoutines routines = new MacOSXNativeFileRoutines();
        StatStructure st = new StatStructure();

        String ours = "BsdFiles.status (record)";
        String jnrLstat = "jnr-posix lstat";
        String nio = "Files.readAttributes unix:*";
        Harness.Table t = Harness.table("status of " + file + ", not following links: ns per call")
                .interleaved()
                .add(ours, () -> Harness.sink += BsdFiles.status(path, LinkOption.NOFOLLOW_LINKS).size())
                .add(jnrLstat, () -> Harness.sink += jnr.lstat(file).st_size())
                .add(nio, () -> Harness.sink +=
                        Files.readAttributes(path, "unix:*", LinkOption.NOFOLLOW_LINKS).size())
                .add("libQuintaver lstat (18 fields by name)", () -> Harness.sink += routines.lstat(file, st));
        t.note(String.format("BsdFiles.status / jnr-posix lstat: %.2f (goal: at most 1.2)",
                t.median(ours) / t.median(jnrLstat)));
        t.note(String.format("Files.readAttributes unix:* / BsdFiles.status: %.2f (goal: at least 2)",
                t.median(nio) / t.median(ours)));
        t.print();
    }
}
