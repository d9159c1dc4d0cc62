// SPDX-License-Identifier: Apache-2.0
// The lock file of an extracted version folder: each JVM that loads from the folder holds it
// shared for as long as it runs, and only a process that can take it exclusively removes the folder.
package com.quenlark.util.macos.macosx;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * The empty file {@value #FILE} in a version folder, made with the folder. A JVM takes a shared
 * lock on it before checking the folder and keeps it until it ends (the library stays mapped for
 * the JVM's life), so no folder in use is removed. A process removing a folder takes the lock
 * exclusively without waiting, renames the folder out of the way, writes a mark into the lock
 * file and only then lets go: a JVM that opened the lock file before the rename and gets its
 * shared lock after it finds the mark and extracts the version again.
 *
 * <p>The locks are Java's file locks, POSIX record locks, which a process loses on a file as
 * soon as it closes any descriptor of it. So a JVM opens each lock file once, and never closes
 * a channel on which it, or another class loader in the same JVM, may hold a lock.
 */
final class VersionLock {
    /** The lock file's name in a version folder. */
    static final String FILE = "in-use.lock";
    /** How long a shared lock is waited for: a removal holds the lock only to rename a folder. */
    private static final Duration WAIT = Duration.ofSeconds(10);
    private static final byte[] REMOVED = "removed\n".getBytes(StandardCharsets.US_ASCII);
    /** The channels this JVM must never close; referenced here so that none is collected. */
    private static final List<FileChannel> KEPT = new ArrayList<>();

    /** The lock file's channel, or null for a folder used without a lock (see {@link #share}). */
    private final FileChannel channel;
    /** The shared lock; null when another class loader of this JVM holds it, or when there is none. */
    private final FileLock lock;

    private VersionLock(FileChannel channel, FileLock lock) {
        this.channel = channel;
        this.lock = lock;
    }

    /** Makes the lock file of a folder being extracted, owner-only. */
    static void create(Path folder) throws IOException {
        Files.newByteChannel(folder.resolve(FILE),
                Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))).close();
    }

    /**
     * Takes the shared lock of a version folder, or gives null when the folder was removed in
     * the meantime (it is gone, or its lock file carries the removal mark) and must be extracted
     * again. A folder extracted before folders had lock files is given one. The folder is used
     * without a lock when none can be made there (a read-only file system) or its file system
     * takes no locks: no process can remove it then either, since none removes a folder without
     * taking its lock.
     *
     * @throws UnsatisfiedLinkError when the lock file is not a private file of the user's
     */
    static VersionLock share(Path folder) throws IOException {
        Path file = folder.resolve(FILE);
        try {
            JarNatives.checkPrivate(file, false);
        } catch (NoSuchFileException e) {
            if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
                return null;
            }
            try {
                create(folder);
            } catch (FileAlreadyExistsException raced) {
                // Made at the same moment by another JVM.
            } catch (IOException readOnly) {
                return Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS) ? new VersionLock(null, null) : null;
            }
            JarNatives.checkPrivate(file, false);
        }
        FileChannel channel;
        try {
            channel = FileChannel.open(file, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return null;
        }
        FileLock lock;
        try {
            lock = waitForShared(channel, file);
        } catch (OverlappingFileLockException e) {
            // Another class loader of this JVM holds the folder: nothing can remove it.
            keep(channel);
            return new VersionLock(channel, null);
        } catch (IOException | RuntimeException e) {
            channel.close();
            throw e;
        }
        if (lock == null) {
            // The file system takes no locks: no process can take one to remove the folder either.
            channel.close();
            return new VersionLock(null, null);
        }
        if (channel.size() > 0) {
            channel.close();
            return null;
        }
        return new VersionLock(channel, lock);
    }

    /** Holds the lock for the rest of the JVM's life: the library was loaded from the folder. */
    void keepForLife() {
        if (lock != null) {
            keep(channel);
        }
    }

    /** Lets go of the lock: nothing was loaded from the folder. */
    void release() throws IOException {
        if (lock != null) {
            channel.close();
        }
    }

    /**
     * Moves an unused version folder to {@code to} (beside it, for the caller to delete) when no
     * JVM holds its lock. Gives false, leaving it in place, when one does.
     */
    static boolean moveAsideIfUnused(Path folder, Path to) throws IOException {
        FileChannel channel = FileChannel.open(folder.resolve(FILE), StandardOpenOption.READ,
                StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        try {
            FileLock lock;
            try {
                lock = channel.tryLock();
            } catch (OverlappingFileLockException e) {
                // Loaded by another class loader of this JVM: in use, and its lock must stay.
                keep(channel);
                channel = null;
                return false;
            }
            if (lock == null || channel.size() > 0) {
                return false;
            }
            Files.move(folder, to, StandardCopyOption.ATOMIC_MOVE);
            channel.write(ByteBuffer.wrap(REMOVED), 0);
            return true;
        } finally {
            if (channel != null) {
                channel.close();
            }
        }
    }

    /** The shared lock, or null when the file system takes no locks (a network file system without them). */
    private static FileLock waitForShared(FileChannel channel, Path file) throws IOException {
        long deadline = System.nanoTime() + WAIT.toNanos();
        for (;;) {
            FileLock lock;
            try {
                lock = channel.tryLock(0, Long.MAX_VALUE, true);
            } catch (IOException e) {
                return null;
            }
            if (lock != null) {
                return lock;
            }
            if (System.nanoTime() > deadline) {
                throw new IOException(file + " stayed locked by another process for " + WAIT.toSeconds() + " s");
            }
            try {
                Thread.sleep(10);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new InterruptedIOException("interrupted while waiting for " + file);
            }
        }
    }

    private static void keep(FileChannel channel) {
        synchronized (KEPT) {
            KEPT.add(channel);
        }
    }
}
