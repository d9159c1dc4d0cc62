// SPDX-License-Identifier: Apache-2.0
// The C floor of the alias benchmark, the thread's CAP_DAC_READ_SEARCH, and its trees of files.
package com.quenlark.bench;

/**
 * C loops over FSResolveAliasWithMountFlags and a bare directory walk (libQuintaverBench), the
 * capability switch, and the making and removal of large trees.
 */
final class AliasFloor {
    static {
        System.loadLibrary("QuintaverBench");
    }

    private AliasFloor() {}

    /** Resolves the alias of the unmoved file at path, {@code calls} times. */
    static native long resolveLoop(String path, int calls);

    /**
     * Times only the resolves of the file's alias after it moved from home to moved; before
     * each, the file was last seen at home. {@code status[0]} gets the last status.
     */
    static native long resolveMovedLoop(String home, String moved, int calls, int[] status);

    /**
     * A search's floor: a bare getdents64 walk, breadth first, of the tree under root until the
     * entry with the inode, {@code calls} times. Throws when a walk does not find it.
     */
    static native long walkLoop(String root, long inode, int calls);

    /**
     * Makes root/gGG/dDD/fFFFF: {@code groups} of {@code dirsPerGroup} directories of
     * {@code filesPerDir} empty files. Returns the nanoseconds it took.
     */
    static native long makeTree(String root, int groups, int dirsPerGroup, int filesPerDir);

    /** Removes everything under root, quickly at any size (root itself stays). */
    static native void removeBelow(String root);

    /** Whether the calling thread may open files by handle. */
    static native boolean hasDacReadSearch();

    /** Lowers or raises CAP_DAC_READ_SEARCH for the calling thread; false when refused. */
    static native boolean setDacReadSearch(boolean on);
}
