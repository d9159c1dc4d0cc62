// SPDX-License-Identifier: Apache-2.0
// The natives of file status and BSD flags, and the layout of the status array they fill.
package com.quenlark.quintaver;

/** Natives of files: status as one array of 64-bit values, and BSD flags set. */
final class FileNatives {
    // Indexes of the status array (the order of the native's record).
    static final int DEVICE = 0;
    static final int INODE = 1;
    static final int MODE = 2;
    static final int LINK_COUNT = 3;
    static final int UID = 4;
    static final int GID = 5;
    static final int SPECIAL_DEVICE = 6;
    static final int SIZE = 7;
    static final int BLOCKS = 8;
    static final int BLOCK_SIZE = 9;
    static final int FLAGS = 10;
    static final int GENERATION = 11;
    static final int ACCESS_SECONDS = 12;
    static final int ACCESS_NANOS = 13;
    static final int MODIFY_SECONDS = 14;
    static final int MODIFY_NANOS = 15;
    static final int CHANGE_SECONDS = 16;
    static final int CHANGE_NANOS = 17;
    static final int BIRTH_KNOWN = 18;
    static final int BIRTH_SECONDS = 19;
    static final int BIRTH_NANOS = 20;
    static final int STATUS_LENGTH = 21;

    // Numbers of a mount in a row of the mount table's long[].
    static final int MOUNT_BLOCK_SIZE = 0;
    static final int MOUNT_IO_SIZE = 1;
    static final int MOUNT_BLOCKS = 2;
    static final int MOUNT_BLOCKS_FREE = 3;
    static final int MOUNT_BLOCKS_AVAILABLE = 4;
    static final int MOUNT_FILES = 5;
    static final int MOUNT_FILES_FREE = 6;
    static final int MOUNT_FLAGS = 7;
    static final int MOUNT_NUMBERS = 8;
    // Names of a mount in a row of the mount table's String[].
    static final int MOUNT_TYPE = 0;
    static final int MOUNT_ON = 1;
    static final int MOUNT_FROM = 2;
    static final int MOUNT_NAMES = 3;

    private FileNatives() {}

    /**
     * Fills out (at least {@link #STATUS_LENGTH} long) with the status of the object path names.
     * Returns 0, or the error number (the Mac's) with out untouched.
     */
    static native int status(String path, boolean followLinks, long[] out);

    /** Replaces the BSD flags of the object path names. Returns 0 or the error number. */
    static native int setFlags(String path, boolean followLinks, int flags);

    /**
     * Fills as many rows of the mount table as both arrays have room for, the counts read
     * afresh when refresh is set (else network file systems keep their last). Returns how many
     * mounts there are, more than the rows when they were too few, or the negated error number.
     */
    static native int mountTable(boolean refresh, long[] numbers, String[] names);
}
