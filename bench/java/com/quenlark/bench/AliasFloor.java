// The C floor of the alias benchmark and the thread's CAP_DAC_READ_SEARCH.
package com.quenlark.bench;

/** C loops over FSResolveAliasWithMountFlags (libQuintaverBench), and the capability switch. */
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

    /** Whether the calling thread may open files by handle. */
    static native boolean hasDacReadSearch();

    /** Lowers or raises CAP_DAC_READ_SEARCH for the calling thread; false when refused. */
    static native boolean setDacReadSearch(boolean on);
}
