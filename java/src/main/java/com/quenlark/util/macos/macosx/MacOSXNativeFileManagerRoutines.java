// SPDX-License-Identifier: Apache-2.0
// The natives of the File Manager's file references: paths to references and back.
package com.quenlark.util.macos.macosx;

/**
 * File references: a POSIX path to an {@link FSRef} image and back, and an {@link FSSpec}
 * image to an FSRef image. A reference names its file by its identity, so {@link
 * #FSRefMakePath} gives the file's current path after a rename or a move on its volume.
 * Holders are any objects whose class has the field {@code refBytes} or {@code fsSpecBytes}
 * ({@code byte[]}); an output holder's field gets a new array, and only on success. Failures
 * come back as the File Manager's negative status values, never as exceptions.
 */
public class MacOSXNativeFileManagerRoutines {
    static {
        QuintaverLibrary.load();
    }

    /**
     * Makes a reference to the file at {@code pathStr} (a final symbolic link is not
     * followed) into {@code returnRef.refBytes}. {@code isDirectory} is not read.
     *
     * @return 0, or a File Manager status (-43 no such file, -120 a directory on the way
     *     missing, -54 no permission, -37 a path the platform cannot take, -50 a null path or a
     *     holder without {@code refBytes}, -108 no memory for the array); on failure {@code
     *     returnRef} is not touched
     */
    public native int FSPathMakeRef(String pathStr, Object returnRef, boolean isDirectory);

    /**
     * The current path of the file {@code resolveRef.refBytes} names.
     *
     * @return the path, or null when the image is not 80 bytes (or missing), the file is gone
     *     or out of reach, its volume is not mounted, or the path is 1024 bytes or more
     */
    public native String FSRefMakePath(Object resolveRef);

    /**
     * Makes a reference to the file {@code resolveSpec.fsSpecBytes} names into {@code
     * resolvedRef.refBytes}.
     *
     * @return 0; -1 when the FSSpec image is not 70 bytes (or missing); or a File Manager
     *     status (-35 no such volume, -120 no such directory, -43 no such file, -50 a holder
     *     without {@code refBytes}, -108 no memory for the array); on failure {@code
     *     resolvedRef} is not touched
     */
    public native int FSpMakeFSRef(Object resolveSpec, Object resolvedRef);
}
