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

    private FileNatives() {}

    /**
     * Fills out (at least {@link #STATUS_LENGTH} long) with the status of the object path names.
     * Returns 0, or the error number (the Mac's) with out untouched.
     */
    static native int status(String path, boolean followLinks, long[] out);

    /** Replaces the BSD flags of the object path names. Returns 0 or the error number. */
    static native int setFlags(String path, boolean followLinks, int flags);
}
