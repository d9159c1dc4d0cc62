// SPDX-License-Identifier: Apache-2.0
// The folder the system property quintaver.library.path names, holding libQuintaver and its
// frameworks: used only when no other user can change it or the libraries in it.
package com.quenlark.util.macos.macosx;

import com.sun.security.auth.module.UnixSystem;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Collection;

/**
 * Finds libQuintaver in a folder named by the user. The folder passes the checks of
 * {@link TrustedFolder} (no other user can change it or any folder above it; its path is
 * resolved free of links), and libQuintaver and each framework the jar carries that lies beside
 * it must be a regular file, not a link, of the user or root, and writable by no one else.
 * Nothing is compared with the jar's sums: the folder may hold another build.
 */
final class LibraryFolder {
    private static final int WRITABLE_BY_OTHERS = 0022;

    private LibraryFolder() {}

    /**
     * The library's path in the folder, free of links, once everything is checked.
     *
     * @param value the property's value
     * @param frameworks the file names of the frameworks the jar carries, checked where present
     * @throws UnsatisfiedLinkError saying what is wrong with the folder or a library in it
     */
    static Path library(String value, Collection<String> frameworks) {
        Path named;
        try {
            named = Path.of(value);
        } catch (InvalidPathException e) {
            throw refused(value, "is not a path");
        }
        if (!named.isAbsolute()) {
            throw refused(value, "is not an absolute path");
        }
        long user = new UnixSystem().getUid();
        Path folder;
        try {
            folder = TrustedFolder.resolve(named, user, false);
        } catch (TrustedFolder.Untrusted e) {
            throw refused(value, e.getMessage());
        }
        Path library = folder.resolve(System.mapLibraryName(QuintaverLibrary.NAME));
        checkFile(value, library, user, true);
        for (String framework : frameworks) {
            checkFile(value, folder.resolve(framework), user, false);
        }
        return library;
    }

    private static void checkFile(String value, Path file, long user, boolean required) {
        PosixFileAttributes attributes;
        int owner;
        int mode;
        try {
            attributes = Files.readAttributes(file, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            owner = (Integer) Files.getAttribute(file, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            mode = (Integer) Files.getAttribute(file, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            if (required) {
                throw refused(value, file.getParent() + " holds no " + file.getFileName());
            }
            return;
        } catch (IOException e) {
            throw refused(value, file + " cannot be examined (" + e + ")");
        }
        String problem = null;
        if (attributes.isSymbolicLink()) {
            problem = "is a symbolic link";
        } else if (!attributes.isRegularFile()) {
            problem = "is not a regular file";
        } else if (owner != user && owner != 0) {
            problem = "belongs to user " + owner;
        } else if ((mode & WRITABLE_BY_OTHERS) != 0) {
            problem = "may be changed by other users (" + PosixFilePermissions.toString(attributes.permissions()) + ")";
        }
        if (problem != null) {
            throw refused(value, file + " " + problem);
        }
    }

    private static UnsatisfiedLinkError refused(String value, String problem) {
        return new UnsatisfiedLinkError("refusing to load lib" + QuintaverLibrary.NAME + ".so from "
                + QuintaverLibrary.LIBRARY_PATH_PROPERTY + " (" + value + "): " + problem);
    }
}
