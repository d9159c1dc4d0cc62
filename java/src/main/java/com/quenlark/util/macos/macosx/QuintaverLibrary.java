// The one place libQuintaver is loaded, so every declaring class loads it the same way once:
// from java.library.path when it is there, else from the copy quintaver.jar carries.
package com.quenlark.util.macos.macosx;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;

/**
 * Loads {@code libQuintaver} once per class loader. Every class that declares natives calls
 * {@link #load()} from its static initialiser.
 *
 * <p>The library is taken from the first folder of {@code java.library.path} that holds
 * {@code libQuintaver.so}. When none does, it comes from quintaver.jar itself: the jar carries
 * the library and the frameworks it needs under {@code META-INF/native/linux-<os.arch>/}
 * ({@code linux-amd64}, {@code linux-aarch64}) with their SHA-256 sums in
 * {@code libraries.sha256}. They are extracted once into
 * {@code $XDG_CACHE_HOME/quintaver/<version>/} ({@code ~/.cache} when that variable is unset), a
 * folder only the user may enter, and checked against their sums every time they are loaded: a
 * folder or file that another user owns, that others may write, that is a symbolic link, or
 * whose contents differ from the jar's is refused with an {@link UnsatisfiedLinkError}.
 *
 * <p>The cache is used only when no other user can change it or any folder above it: each folder
 * from the file-system root down belongs to the user or root and is writable by no one else, or
 * is sticky (as {@code /tmp} is) and the entry passed through it belongs to the user or root; a
 * symbolic link on the way must belong to the user or root too, and the folders it leads to are
 * checked the same way. When the cache fails, the libraries go to {@code quintaver/} in
 * {@code $XDG_RUNTIME_DIR}, else to {@code quintaver-<uid>/} in {@code java.io.tmpdir}, whichever
 * first passes the same check; when none does, the load is refused with an
 * {@link UnsatisfiedLinkError} that names the folder at fault. The library is loaded by its
 * resolved path, which holds no symbolic link and which no other user can change at any level,
 * so the files that {@link System#load} and the dynamic loader open (the frameworks through
 * {@code $ORIGIN}) are the ones that were checked.
 */
public final class QuintaverLibrary {
    /** The library's name as {@link System#loadLibrary} takes it. */
    public static final String NAME = "Quintaver";

    private static Path location;

    private QuintaverLibrary() {}

    /**
     * Loads the native library if this class loader has not loaded it yet.
     *
     * @throws UnsatisfiedLinkError when the library is neither on {@code java.library.path} nor
     *     usable from the jar; the message says why
     */
    public static synchronized void load() {
        if (location != null) {
            return;
        }
        Path onPath = findOnLibraryPath();
        if (onPath != null) {
            // By the path found: loadLibrary would search again, and take an empty entry of the
            // path as the current folder.
            System.load(onPath.toString());
            location = onPath;
        } else {
            Path extracted = JarNatives.extract();
            System.load(extracted.toString());
            location = extracted;
        }
    }

    /**
     * The file the library was loaded from: on {@code java.library.path}, or in the folder the
     * jar's copy was extracted to.
     *
     * @return the library's path, or null when it has not been loaded yet
     */
    public static synchronized Path location() {
        return location;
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
