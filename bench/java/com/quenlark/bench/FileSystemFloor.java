// SPDX-License-Identifier: Apache-2.0
// The C floors of the file-system benchmark: getattrlist and getfsstat loops without JNI.
package com.quenlark.bench;

/** C loops over the System stand-in's getattrlist and getfsstat (libQuintaverBench). */
final class FileSystemFloor {
    static {
        System.loadLibrary("QuintaverBench");
    }

    private FileSystemFloor() {}

    static native long getattrlistLoop(String path, int common, int file, int calls);

    /**
     * getfsstat (MNT_WAIT) into room for {@code records} records, {@code calls} times. Throws
     * when a call fills all of them: the table may not have fitted, and a floor that returns
     * fewer records than the native does would be no floor.
     */
    static native long getfsstatLoop(int records, int calls);
}
