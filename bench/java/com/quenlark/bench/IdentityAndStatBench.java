// SPDX-License-Identifier: Apache-2.0
// getuid and lstat through the natives against jnr-posix, JNA and java.nio.file, and the C floors
// that split the lstat native's time into its parts.
package com.quenlark.bench;

import com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeSystemCalls;
import com.quenlark.util.macos.macosx.StatStructure;
import com.sun.jna.Library;
import com.sun.jna.Native;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.function.ToDoubleFunction;
import jnr.posix.POSIX;
import jnr.posix.POSIXFactory;

/** getuid (the JNI floor) and lstat, through the natives and the alternatives a Java developer has. */
final class IdentityAndStatBench implements Benchmark {
    /** libc through JNA. */
    public interface CLibrary extends Library {
        int getuid();

        int lstat(String path, byte[] linuxStat);
    }

    @Override
    public String name() {
        return "lstat";
    }

    @Override
    public void run() throws Exception {
        String file = "/etc/passwd";
        Path path = Path.of(file);
        MacOSXNativeFileRoutines routines = new MacOSXNativeFileRoutines();
        StatStructure st = new StatStructure();
        POSIX jnr = POSIXFactory.getNativePOSIX();
        CLibrary jna = Native.load("c", CLibrary.class);
        byte[] linuxStat = new byte[256];

        Harness.table("getuid: ns per call")
                .add("libQuintaver getuid", () -> Harness.sink += MacOSXNativeSystemCalls.getuid())
                .add("jnr-posix getuid", () -> Harness.sink += jnr.getuid())
                .add("JNA getuid", () -> Harness.sink += jna.getuid())
                .print();

        Harness.table("lstat " + file + ": ns per call")
                .add("libQuintaver lstat", () -> Harness.sink += routines.lstat(file, st))
                .add("Files.readAttributes unix:*", () -> Harness.sink +=
                        Files.readAttributes(path, "unix:*", LinkOption.NOFOLLOW_LINKS).size())
                .add("jnr-posix lstat", () -> Harness.sink += jnr.lstat(file).st_size())
                .add("JNA lstat", () -> Harness.sink += jna.lstat(file, linuxStat))
                .add("C floor: statx", calls -> NativeFloor.statxLoop(file, calls))
                .print();

        // The parts are subtracted from the whole, so they are timed interleaved (one batch of
        // each in turn): timed one after the other, each under the machine's load of its own
        // moment, they once left a microsecond that was nowhere in the native.
        String total = "libQuintaver lstat (from Java)";
        String body = "C: the native's body";
        String call = "C: stand-in lstat (platform call)";
        String fields = "C: 18 field look-ups+stores";
        String together = "C: platform call, then look-ups";
        String string = "C: path string (jni::UTF8Chars)";
        String transition = "JNI transition (empty native)";
        Harness.Table t = Harness.table("lstat " + file + ", the native split into its parts: ns per call")
                .interleaved()
                .add(total, () -> Harness.sink += routines.lstat(file, st))
                .add(body, calls -> NativeFloor.nativeBodyLoop(file, st, calls))
                .add(call, calls -> NativeFloor.macLstatLoop(file, calls))
                .add(fields, calls -> NativeFloor.fieldStoresLoop(st, calls))
                .add(together, calls -> NativeFloor.lstatThenFieldsLoop(file, st, calls))
                .add(string, calls -> NativeFloor.pathStringLoop(file, calls))
                .add(transition, () -> Harness.sink += NativeFloor.emptyCall(file, st))
                .add("C: 18 stores, ids cached", calls -> NativeFloor.cachedFieldStoresLoop(st, calls));
        for (boolean least : new boolean[] {false, true}) {
            ToDoubleFunction<String> of = least ? t::minimum : t::median;
            double whole = of.applyAsDouble(total);
            double own = whole - of.applyAsDouble(call) - of.applyAsDouble(fields);
            double interleaving = of.applyAsDouble(together) - of.applyAsDouble(call)
                    - of.applyAsDouble(fields);
            t.note(String.format("%s: the native's own time beyond the platform call and the field"
                            + " look-ups %.0f ns (goal under 300): path string %.0f, JNI transition"
                            + " %.0f, the call and the look-ups together beyond apart %.0f, the rest"
                            + " %.0f", least ? "least" : "median", own, of.applyAsDouble(string),
                    of.applyAsDouble(transition), interleaving, own - of.applyAsDouble(string)
                            - of.applyAsDouble(transition) - interleaving));
        }
        t.note("together beyond apart: what the platform call and the look-ups cost more made one"
                + " after the other than each in a loop of its own (each finds the caches and branch"
                + " predictors as the other left them)");
        t.note(String.format("field ids cached once (not done: looked up at every call) would save"
                + " about %.0f ns per call", t.median(fields) - t.median("C: 18 stores, ids cached")));
        t.print();
    }
}
