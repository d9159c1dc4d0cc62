// SPDX-License-Identifier: Apache-2.0
// The native library as this package uses it: loaded at most once (QuintaverLibrary compares
// its version with these classes'), its failure kept as an explanation instead of thrown.
package com.quenlark.quintaver;

import com.quenlark.util.macos.macosx.QuintaverLibrary;
import java.util.Optional;

/** Loads libQuintaver once and remembers whether it can be used. */
final class NativeLibrary {
    /** Loaded when first asked for, once per class loader. */
    private static final class Holder {
        static final Availability AVAILABILITY = probe();
    }

    private NativeLibrary() {}

    static Availability availability() {
        return Holder.AVAILABILITY;
    }

    static boolean isAvailable() {
        return Holder.AVAILABILITY.available();
    }

    /** Throws when the library cannot be used, saying why. */
    static void require() throws NativesUnavailableException {
        Availability availability = Holder.AVAILABILITY;
        if (!availability.available()) {
            throw new NativesUnavailableException(availability.explanation());
        }
    }

    /** The version these classes were built as. */
    static String javaVersion() {
        return BuildVersion.VERSION;
    }

    private static Availability probe() {
        String javaVersion = javaVersion();
        try {
            QuintaverLibrary.load();
        } catch (LinkageError | RuntimeException e) {
            // Whatever stopped the load is told, never thrown: the loader's explanation, a
            // library of another version included.
            return new Availability(false, String.valueOf(e.getMessage()),
                    Optional.empty(), javaVersion, Optional.empty());
        }
        return new Availability(true, "", Optional.ofNullable(QuintaverLibrary.location()), javaVersion,
                Optional.ofNullable(QuintaverLibrary.version()));
    }
}
