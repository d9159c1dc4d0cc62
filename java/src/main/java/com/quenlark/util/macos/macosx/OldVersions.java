// SPDX-License-Identifier: Apache-2.0
// What the jar's loader leaves in its extraction folder besides the version in use: the folders
// of other versions this user extracted, removed once no JVM holds them, and staging folders
// left by a JVM killed while extracting.
package com.quenlark.util.macos.macosx;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFileAttributes;
import java.time.Duration;
import java.time.Instant;
import java.util.Comparator;
import java.util.UUID;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * Tidies the extraction folder ({@code <cache>/quintaver}). A folder of another version is
 * removed only when the loader made it, which it recognises by its name (a version) and its
 * lock file ({@link VersionLock}), both the user's and neither a link, and only once no JVM
 * holds that lock; it is renamed out of the way first, so no JVM ever sees half of it. Nothing
 * here follows a symbolic link.
 */
final class OldVersions {
    /** How old a staging folder is when no extraction can still be writing it. */
    static final Duration ABANDONED_AFTER = Duration.ofMinutes(10);

    private static final Pattern VERSION = Pattern.compile("[0-9a-f]{32}");
    /** The names given to staging folders: those of extractions and of removals. */
    static final String STAGING = ".tmp-";

    private OldVersions() {}

    /**
     * Removes the folders of versions other than {@code current} that no JVM uses, and
     * abandoned staging folders. What cannot be removed now stays for a later JVM: nothing
     * here fails the load.
     */
    static void removeUnused(Path base, String current, long user) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(base)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                if (!name.equals(current) && VERSION.matcher(name).matches()) {
                    try {
                        removeIfUnused(base, entry, user);
                    } catch (IOException | UncheckedIOException e) {
                        // Stays for a later JVM.
                    }
                }
            }
        } catch (IOException | UncheckedIOException e) {
            // Stays for a later JVM.
        }
        removeAbandonedStaging(base);
    }

    /**
     * Removes staging folders that a process killed while extracting or removing left behind.
     * One younger than {@link #ABANDONED_AFTER} may be another process's work under way and stays;
     * one that cannot be removed now stays for a later JVM.
     */
    static void removeAbandonedStaging(Path base) {
        FileTime before = FileTime.from(Instant.now().minus(ABANDONED_AFTER));
        try (DirectoryStream<Path> staging = Files.newDirectoryStream(base, "*" + STAGING + "*")) {
            for (Path folder : staging) {
                try {
                    BasicFileAttributes attributes = Files.readAttributes(folder, BasicFileAttributes.class,
                            LinkOption.NOFOLLOW_LINKS);
                    if (attributes.isDirectory() && attributes.lastModifiedTime().compareTo(before) < 0) {
                        deleteTree(folder);
                    }
                } catch (IOException | UncheckedIOException e) {
                    // Removed by another JVM at the same moment, or left for a later one.
                }
            }
        } catch (IOException | UncheckedIOException e) {
            // Left for a later JVM.
        }
    }

    /** Deletes a folder and what it holds; a symbolic link inside is deleted, never followed. */
    static void deleteTree(Path root) throws IOException {
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path path : paths.sorted(Comparator.reverseOrder()).toList()) {
                Files.deleteIfExists(path);
            }
        }
    }

    private static void removeIfUnused(Path base, Path folder, long user) throws IOException {
        if (!ownFolderOrFile(folder, user, true) || !ownFolderOrFile(folder.resolve(VersionLock.FILE), user, false)) {
            return;
        }
        Path aside = base.resolve(folder.getFileName() + STAGING + "removed-" + UUID.randomUUID());
        if (VersionLock.moveAsideIfUnused(folder, aside)) {
            deleteTree(aside);
        }
    }

    /** Whether the path is a folder (or a regular file) of the user's, and not a link. */
    private static boolean ownFolderOrFile(Path path, long user, boolean folder) throws IOException {
        PosixFileAttributes attributes;
        try {
            attributes = Files.readAttributes(path, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return false;
        }
        int owner = (Integer) Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        return owner == user && (folder ? attributes.isDirectory() : attributes.isRegularFile());
    }
}
