// SPDX-License-Identifier: Apache-2.0
// The one place libQuintaver is loaded, so every declaring class loads it the same way once:
// from the folder quintaver.library.path names, else from java.library.path when it is there,
// else from the copy quintaver.jar carries; a failure says what was tried and what to do.
package com.quenlark.util.macos.macosx;

import com.quenlark.quintaver.Quintaver;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;

/**
 * Loads {@code libQuintaver} once per class loader. Every class that declares natives calls
 * {@link #load()} from its static initialiser.
 *
 * <p>The library is taken, in this order:
 * <ol>
 * <li>from the folder the system property {@value #LIBRARY_PATH_PROPERTY} names, when it is set:
 * a folder holding {@code libQuintaver.so} and its frameworks (a copy of the jar's natives, or
 * a build's library folder). It is used only when no other user can change it or any folder
 * above it, and {@code libQuintaver.so} and the frameworks beside it are regular files, not
 * links, of the user or root and writable by no one else; nothing else is tried.
 * <li>from the first folder of {@code java.library.path} that holds {@code libQuintaver.so};
 * <li>from quintaver.jar itself: the jar carries the library and the frameworks it needs under
 * {@code META-INF/native/linux-<os.arch>/} ({@code linux-amd64}, {@code linux-aarch64}) with
 * their SHA-256 sums in {@code libraries.sha256}. They are extracted once into
 * {@code <cache>/quintaver/<version>/}, where the cache is the folder the system property
 * {@value #CACHE_DIR_PROPERTY} names, else {@code $XDG_CACHE_HOME} ({@code ~/.cache} when that
 * variable is unset): a folder only the user may enter, checked against the sums every time
 * they are loaded. A folder or file that another user owns, that others may write, that is a
 * symbolic link, or whose contents differ from the jar's is refused with an
 * {@link UnsatisfiedLinkError}.
 * </ol>
 *
 * <p>The cache is used only when no other user can change it or any folder above it: each folder
 * from the file-system root down belongs to the user or root and is writable by no one else, or
 * is sticky (as {@code /tmp} is) and the entry passed through it belongs to the user or root; a
 * symbolic link on the way must belong to the user or root too, and the folders it leads to are
 * checked the same way. When the cache fails that check, or cannot be used (it is read-only or
 * full, or lies on a file system mounted {@code noexec}, from which the system runs no code), the
 * libraries go to {@code quintaver/} in {@code $XDG_RUNTIME_DIR}, else to
 * {@code quintaver-<uid>/} in {@code java.io.tmpdir}, whichever first passes the same check and
 * works (where another user has taken that predictable name first, a private folder of a name
 * nobody can guess, {@code quintaver-<uid>-*}, for the one run, removed when the JVM exits).
 * When none does, the {@link UnsatisfiedLinkError} lists each folder tried and why it
 * failed, and names the properties to set. The library is loaded by its resolved path, which
 * holds no symbolic link and which no other user can change at any level, so the files that
 * {@link System#load} and the dynamic loader open (the frameworks through {@code $ORIGIN}) are
 * the ones that were checked.
 *
 * <p>Each JVM holds a lock on the version folder it loaded from until it ends; folders of other
 * versions that the user's JVMs extracted are removed once no JVM holds them.
 *
 * <p>A system library the natives need that is not installed is named in the error with the
 * Debian package that provides it ("install the Debian package libsecret-1-0").
 *
 * <p>The library loaded must be of the version of these classes ({@link Quintaver#version()}):
 * one of another version (an installed package's beside a newer jar, say) fails the load with an
 * {@link UnsatisfiedLinkError} naming both versions and where the library was found.
 */
public final class QuintaverLibrary {
    /** The library's name as {@link System#loadLibrary} takes it. */
    public static final String NAME = "Quintaver";
    /** The system property naming a folder that holds libQuintaver.so and its frameworks. */
    public static final String LIBRARY_PATH_PROPERTY = "quintaver.library.path";
    /** The system property naming the folder the jar's natives are extracted into, in place of the cache. */
    public static final String CACHE_DIR_PROPERTY = "quintaver.cache.dir";

    private static Path location;
    private static String loadedVersion;

    private QuintaverLibrary() {}

    /**
     * Loads the native library if this class loader has not loaded it yet.
     *
     * @throws UnsatisfiedLinkError when the library cannot be loaded from any of the places
     *     above; the message says what was tried, why it failed and what to do
     */
    public static synchronized void load() {
        if (location != null) {
            return;
        }
        String named = System.getProperty(LIBRARY_PATH_PROPERTY, "");
        Path library;
        String from;
        if (!named.isEmpty()) {
            library = LibraryFolder.library(named, JarNatives.libraryNames());
            from = LIBRARY_PATH_PROPERTY + " (" + named + ")";
            loadExplained(library, from);
        } else if ((library = findOnLibraryPath()) != null) {
            // By the path found: loadLibrary would search again, and take an empty entry of the
            // path as the current folder.
            from = "java.library.path";
            loadExplained(library, from);
        } else {
            library = JarNatives.load();
            from = "quintaver.jar";
        }
        loadedVersion = checkVersion(library, from);
        location = library;
    }

    /**
     * The version of the library loaded.
     *
     * @return its version, or null when it has not been loaded yet
     */
    public static synchronized String version() {
        return loadedVersion;
    }

    /** The loaded library's version, or a failed load when it is not the classes' version. */
    private static String checkVersion(Path library, String from) {
        String expected = Quintaver.version();
        String found;
        try {
            found = nativeVersion();
        } catch (UnsatisfiedLinkError e) {
            throw new UnsatisfiedLinkError("lib" + NAME + ".so from " + from + " (" + library
                    + ") is of a version before " + expected + ", the version of the Java classes;"
                    + " load the library of version " + expected);
        }
        if (!found.equals(expected)) {
            throw new UnsatisfiedLinkError("lib" + NAME + ".so from " + from + " (" + library
                    + ") is version " + found + ", the Java classes are version " + expected
                    + "; load the library of the same version");
        }
        return found;
    }

    /** The version the loaded library was built as. */
    private static native String nativeVersion();

    /**
     * The file the library was loaded from: in the folder {@value #LIBRARY_PATH_PROPERTY} names,
     * on {@code java.library.path}, or in the folder the jar's copy was extracted to.
     *
     * @return the library's path, or null when it has not been loaded yet
     */
    public static synchronized Path location() {
        return location;
    }

    /** Loads the library, or fails saying why it cannot be loaded from there and what to do. */
    private static void loadExplained(Path library, String from) {
        try {
            System.load(library.toString());
        } catch (UnsatisfiedLinkError e) {
            UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot load lib" + NAME + ".so from " + from + ": "
                    + LoadFailure.of(e).explain(library.toString(), JarNatives.libraryNames()));
            error.initCause(e);
            throw error;
        }
    }

    /** The library in the first folder of java.library.path that holds it, or null. */
    private static Path findOnLibraryPath() {
        String fileName = System.mapLibraryName(NAME);
        for (String folder : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (folder.isEmpty()) {
                continue;
            }
            try {
                Path candidate = Path.of(folder, fileName);
                if (Files.isRegularFile(candidate)) {
                    return candidate.toAbsolutePath();
                }
            } catch (InvalidPathException e) {
                // A folder name no path can hold names no library either.
            }
        }
        return null;
    }
}
