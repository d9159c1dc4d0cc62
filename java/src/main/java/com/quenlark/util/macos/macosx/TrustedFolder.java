// SPDX-License-Identifier: Apache-2.0
// Folders no other user can change at any level: a path walked from the file-system root, every
// folder on the way checked and every symbolic link resolved, for the jar's native libraries.
package com.quenlark.util.macos.macosx;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayDeque;
import java.util.Deque;
import java.util.Map;

/**
 * Resolves a folder's path the way the kernel does, one name at a time from the root, and
 * accepts it only when no user but the caller and root can change what any name on the way
 * refers to: every folder passed through belongs to the user or root and is writable by no one
 * else, unless it is sticky (as {@code /tmp} is), where others cannot rename or remove the
 * entries the user or root own; every entry passed through, folder or symbolic link, belongs to
 * the user or root; a symbolic link is followed and what it leads to is checked the same way.
 * The path given back holds no symbolic link, so whoever opens it later (System.load, the
 * dynamic loader's {@code $ORIGIN}) reaches the same folder for as long as only the user and
 * root act on the folders above it.
 */
final class TrustedFolder {
    private static final int TYPE = 0170000;
    private static final int FOLDER = 0040000;
    private static final int LINK = 0120000;
    private static final int STICKY = 01000;
    private static final int WRITABLE_BY_OTHERS = 0022;
    private static final int MAX_LINKS = 40;

    /** Why a path cannot be trusted; the message names the folder, link or file at fault. */
    static final class Untrusted extends Exception {
        private static final long serialVersionUID = 1L;

        Untrusted(Path path, String problem) {
            super(path + " " + problem);
        }
    }

    private TrustedFolder() {}

    /**
     * The folder at {@code path}, with its symbolic links resolved, once every step to it has
     * been checked.
     *
     * @param path an absolute path
     * @param user the user the folder must be safe for (root is trusted too)
     * @param create whether missing folders are made, owner-only, on the way (as the XDG base
     *     directories ask), each only inside a folder already checked
     * @throws Untrusted naming the first folder, link or entry that fails, or that cannot be
     *     examined or made
     */
    static Path resolve(Path path, long user, boolean create) throws Untrusted {
        if (!path.isAbsolute()) {
            throw new Untrusted(path, "is not an absolute path");
        }
        Path current = path.getRoot();
        checkFolder(current, attributes(current, user, false));
        Deque<String> pending = new ArrayDeque<>();
        prepend(pending, path);
        int links = 0;
        while (!pending.isEmpty()) {
            String name = pending.removeFirst();
            if (name.equals(".")) {
                continue;
            }
            if (name.equals("..")) {
                // The current path is real, so its parent is one of the folders already checked.
                current = current.getParent() == null ? current : current.getParent();
                continue;
            }
            Path next = current.resolve(name);
            int mode = attributes(next, user, create);
            if ((mode & TYPE) == LINK) {
                if (++links > MAX_LINKS) {
                    throw new Untrusted(path, "leads through more than " + MAX_LINKS + " symbolic links");
                }
                Path target;
                try {
                    target = Files.readSymbolicLink(next);
                } catch (IOException e) {
                    throw new Untrusted(next, "cannot be read (" + e + ")");
                }
                prepend(pending, target);
                if (target.isAbsolute()) {
                    current = target.getRoot();
                }
                continue;
            }
            checkFolder(next, mode);
            current = next;
        }
        return current;
    }

    /**
     * The mode of the entry at {@code path}, not following a link, once it is known to belong
     * to the user or root; a missing folder is made first when {@code create} is set.
     */
    private static int attributes(Path path, long user, boolean create) throws Untrusted {
        Map<String, Object> attributes;
        try {
            try {
                attributes = Files.readAttributes(path, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
            } catch (NoSuchFileException e) {
                if (!create) {
                    throw e;
                }
                try {
                    Files.createDirectory(path, PosixFilePermissions.asFileAttribute(
                            PosixFilePermissions.fromString("rwx------")));
                } catch (FileAlreadyExistsException raced) {
                    // Made at the same moment by another process: checked below like any other.
                }
                attributes = Files.readAttributes(path, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
            }
        } catch (NoSuchFileException e) {
            throw new Untrusted(path, "does not exist");
        } catch (IOException e) {
            throw new Untrusted(path, "cannot be examined or made (" + e + ")");
        }
        int owner = (Integer) attributes.get("uid");
        if (owner != user && owner != 0) {
            throw new Untrusted(path, "belongs to user " + owner);
        }
        return (Integer) attributes.get("mode");
    }

    /** A folder others may not write, or a sticky one (whose entries are checked one by one). */
    private static void checkFolder(Path path, int mode) throws Untrusted {
        if ((mode & TYPE) != FOLDER) {
            throw new Untrusted(path, "is not a folder");
        }
        if ((mode & WRITABLE_BY_OTHERS) != 0 && (mode & STICKY) == 0) {
            throw new Untrusted(path, "may be changed by other users (mode " + String.format("%04o", mode & 07777)
                    + ", writable by group or others and not sticky)");
        }
    }

    /** Puts the names of {@code path} in front of those still to walk, in order. */
    private static void prepend(Deque<String> pending, Path path) {
        for (int i = path.getNameCount() - 1; i >= 0; i--) {
            pending.addFirst(path.getName(i).toString());
        }
    }
}
