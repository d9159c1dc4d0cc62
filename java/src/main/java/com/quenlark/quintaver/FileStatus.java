// SPDX-License-Identifier: Apache-2.0
// The full status of a file as an immutable record: 64-bit numbers, times with nanoseconds,
// the birth time where the file system keeps one, and the BSD flags.
package com.quenlark.quintaver;

import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermission;
import java.time.Instant;
import java.util.EnumSet;
import java.util.Optional;
import java.util.Set;

/**
 * A file's full status, as {@link BsdFiles#status} reads it. Also usable where
 * {@link BasicFileAttributes} are expected: {@link #creationTime()} is the birth time, or the
 * last modification time where the file system keeps no birth time, as the JDK does.
 *
 * @param device the device number of the file system that holds the file (the number the
 *     system's own {@code stat} gives, as {@code "unix:dev"} does)
 * @param inode the inode number, 64 bits
 * @param mode the file type and permission bits ({@code st_mode})
 * @param linkCount the number of hard links
 * @param uid the owner's user id (32 bits, unsigned: see {@link Integer#toUnsignedLong})
 * @param gid the group id (32 bits, unsigned)
 * @param specialDevice the device a device file stands for, else 0
 * @param size the size in bytes (a symbolic link's: the length of its target)
 * @param blocks the 512-byte blocks allocated
 * @param blockSize the preferred block size for input and output
 * @param flags the BSD flags
 * @param lastAccessTime the last access
 * @param lastModifiedTime the last change of the contents
 * @param lastStatusChangeTime the last change of the status (owner, mode, links...)
 * @param birthTime when the file was made, where the file system keeps it
 */
public record FileStatus(long device, long inode, int mode, int linkCount, int uid, int gid,
                         long specialDevice, long size, long blocks, int blockSize,
                         Set<BsdFlag> flags, FileTime lastAccessTime, FileTime lastModifiedTime,
                         FileTime lastStatusChangeTime, Optional<FileTime> birthTime)
        implements BasicFileAttributes {
    /** The file-type bits of {@link #mode()}. */
    public static final int S_IFMT = 0170000;
    /** A named pipe. */
    public static final int S_IFIFO = 0010000;
    /** A character device. */
    public static final int S_IFCHR = 0020000;
    /** A directory. */
    public static final int S_IFDIR = 0040000;
    /** A block device. */
    public static final int S_IFBLK = 0060000;
    /** A regular file. */
    public static final int S_IFREG = 0100000;
    /** A symbolic link. */
    public static final int S_IFLNK = 0120000;
    /** A socket. */
    public static final int S_IFSOCK = 0140000;

    private static final PosixFilePermission[] PERMISSION_BITS = {
        PosixFilePermission.OTHERS_EXECUTE, PosixFilePermission.OTHERS_WRITE,
        PosixFilePermission.OTHERS_READ, PosixFilePermission.GROUP_EXECUTE,
        PosixFilePermission.GROUP_WRITE, PosixFilePermission.GROUP_READ,
        PosixFilePermission.OWNER_EXECUTE, PosixFilePermission.OWNER_WRITE,
        PosixFilePermission.OWNER_READ,
    };

    /** The record of a status array the native filled. */
    static FileStatus of(long[] s) {
        return new FileStatus(s[FileNatives.DEVICE], s[FileNatives.INODE], (int) s[FileNatives.MODE],
                (int) s[FileNatives.LINK_COUNT], (int) s[FileNatives.UID], (int) s[FileNatives.GID],
                s[FileNatives.SPECIAL_DEVICE], s[FileNatives.SIZE], s[FileNatives.BLOCKS],
                (int) s[FileNatives.BLOCK_SIZE], BsdFlag.fromBits((int) s[FileNatives.FLAGS]),
                time(s[FileNatives.ACCESS_SECONDS], s[FileNatives.ACCESS_NANOS]),
                time(s[FileNatives.MODIFY_SECONDS], s[FileNatives.MODIFY_NANOS]),
                time(s[FileNatives.CHANGE_SECONDS], s[FileNatives.CHANGE_NANOS]),
                s[FileNatives.BIRTH_KNOWN] != 0
                        ? Optional.of(time(s[FileNatives.BIRTH_SECONDS], s[FileNatives.BIRTH_NANOS]))
                        : Optional.empty());
    }

    private static FileTime time(long seconds, long nanos) {
        return FileTime.from(Instant.ofEpochSecond(seconds, nanos));
    }

    /**
     * The file type bits alone.
     *
     * @return {@code mode() & S_IFMT}
     */
    public int type() {
        return mode & S_IFMT;
    }

    /**
     * The permission bits as the JDK's permissions (set-id and sticky bits left out).
     *
     * @return a new set of the permissions
     */
    public Set<PosixFilePermission> permissions() {
        Set<PosixFilePermission> permissions = EnumSet.noneOf(PosixFilePermission.class);
        for (int bit = 0; bit < PERMISSION_BITS.length; bit++) {
            if ((mode & (1 << bit)) != 0) {
                permissions.add(PERMISSION_BITS[bit]);
            }
        }
        return permissions;
    }

    /** The birth time where the file system keeps one, else the last modification time. */
    @Override
    public FileTime creationTime() {
        return birthTime.orElse(lastModifiedTime);
    }

    @Override
    public boolean isRegularFile() {
        return type() == S_IFREG;
    }

    @Override
    public boolean isDirectory() {
        return type() == S_IFDIR;
    }

    @Override
    public boolean isSymbolicLink() {
        return type() == S_IFLNK;
    }

    @Override
    public boolean isOther() {
        int type = type();
        return type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
    }

    /** The file's device and inode number. */
    @Override
    public FileKey fileKey() {
        return new FileKey(device, inode);
    }
}
