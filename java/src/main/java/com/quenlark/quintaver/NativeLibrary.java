// The native library as this package uses it: loaded at most once, its failure kept as an
// explanation instead of thrown, its version compared with these classes'.
package com.quenlark.quintaver;

import com.quenlark.util.macos.macosx.QuintaverLibrary;
import java.nio.file.Path;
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

    /** The version of these classes: the jar's, else the one they were compiled with. */
    static String javaVersion() {
        String version = NativeLibrary.class.getPackage().getImplementationVersion();
        return version != null ? version : BuildVersion.VERSION;
    }

    private static Availability probe() {
        String javaVersion = javaVersion();
        try {
            QuintaverLibrary.load();
        } catch (LinkageError | RuntimeException e) {
            // Whatever stopped the load is told, never thrown.
            return new Availability(false, String.valueOf(e.getMessage()), Optional.empty(),
                    javaVersion, Optional.empty());
        }
        Optional<Path> library = Optional.ofNullable(QuintaverLibrary.location());
        String where = library.map(Path::toString).orElse("libQuintaver");
        String libraryVersion;
        try {
            libraryVersion = PlatformNatives.libraryVersion();
        } catch (UnsatisfiedLinkError e) {
            // A library of a release before this API: it has none of its natives.
            return new Availability(false, where + " is of an older version than the Java classes "
                    + javaVersion + " (it lacks their natives); load the library of version "
                    + javaVersion, library, javaVersion, Optional.empty());
        }
        if (!javaVersion.equals(libraryVersion)) {
            return new Availability(false, where + " is version " + libraryVersion
                    + ", the Java classes are version " + javaVersion
                    + "; load the library of the same version", library, javaVersion,
                    Optional.of(libraryVersion));
        }
        return new Availability(true, "", library, javaVersion, Optional.of(libraryVersion));
    }
}
