// SPDX-License-Identifier: Apache-2.0
// The natives of the Alias Manager's class: alias records and the Carbon application event loop.
package com.quenlark.util.macos.macosx;

/**
 * Alias records and the Carbon application event loop, call for call.
 *
 * <p>Alias holders are any objects whose class has a {@code byte[] aliasBytes} field (such as
 * {@link AliasRecord}); FSRef holders any with a {@code byte[] refBytes} field (such as {@link
 * FSRef}). An alias image shorter than its six-byte header or than its own {@code aliasSize}
 * is refused with paramErr (-50) before the platform sees it.
 *
 * <p>{@link #runCarbonEventLoop} runs the platform's application event loop on the calling
 * thread. Nothing on the Java side ends that loop: call it on a thread given to it for good.
 * The loop uses no processor time while it waits, and it leaves the JVM's signal handling
 * alone, so {@code System.exit} and SIGTERM end the process as they would without it.
 */
public class MacOSXNativeAliasManagerRoutines {
    static { QuintaverLibrary.load(); }

    /** The information string indexes of {@link #GetAliasInfo}; 1 and up name the ancestors. */
    public static final int asiZoneName = -3;
    public static final int asiServerName = -2;
    public static final int asiVolumeName = -1;
    public static final int asiAliasName = 0;
    public static final int asiParentName = 1;

    /**
     * The mount flags of {@link #FSResolveAliasWithMountFlags}, and rules of the matching calls.
     */
    /**
     * Have the disk arbitration daemon mount the recorded volume (found by its file system's
     * UUID) when it is not mounted, waiting up to 20 seconds; nsvErr (-35) when it cannot.
     */
    public static final int kARMMountVol = 0x1;
    /** Never ask the user: accepted, and changes nothing, since nothing here ever asks. */
    public static final int kARMNoUI = 0x2;
    /** Match on the other local volumes too, also when the recorded one is not mounted. */
    public static final int kARMMultVols = 0x8;
    /** Match by name under the recorded parent directory. */
    public static final int kARMSearch = 0x100;
    /** Match by name over the whole recorded volume. */
    public static final int kARMSearchMore = 0x200;
    /** Try the path relative to the starting point before the absolute one. */
    public static final int kARMSearchRelFirst = 0x400;

    /**
     * Makes an alias record for the file of {@code targetRef}, with its path relative to
     * {@code fromFileRef} when that is not null, and stores its image into {@code alias}.
     *
     * @return 0, -1 when a reference image is not 80 bytes, or a negative status (the alias
     *     holder is then left as it was)
     */
    public native int FSNewAlias(Object fromFileRef, Object targetRef, Object alias);

    /**
     * Finds the file the alias names now and stores its reference image into {@code toRef}.
     * When what was found differs from the record, the record is rewritten in the same array.
     *
     * @return 1 when the record was rewritten, 0 when not, -1 when {@code fromFileRef}'s image
     *     is not 80 bytes, or a negative status such as fnfErr (-43) or nsvErr (-35)
     */
    public native int FSResolveAliasWithMountFlags(Object fromFileRef, Object resolveAlias,
                                                   Object toRef, int mountFlags);

    /**
     * One information string of the alias ({@link #asiVolumeName}, {@link #asiAliasName},
     * {@link #asiParentName} and up); the index is taken as its low 16 bits, signed.
     *
     * @return the string (empty when the alias has none there), or null on failure
     */
    public native String GetAliasInfo(Object resolveAlias, int fieldToRead);

    /**
     * Every file the alias may name under {@code rulesMask}: the file at its recorded path, the
     * recorded file wherever it moved on its volume, and with {@link #kARMSearch} or {@link
     * #kARMSearchMore} files of its name. The first n elements of {@code resolvedList} get a
     * new {@code fsSpecBytes} array and their {@code vRefNum}, {@code parID} and {@code name}
     * (the name only when not empty), n being the number of candidates found; the others are
     * not touched. Only the first 32767 elements are ever filled; null elements are skipped.
     * The alias record itself is not changed.
     *
     * @param fromFileFSSpec an FSSpec holder naming the starting point of a relative path, or
     *     null
     * @return 0; -1 when {@code fromFileFSSpec}'s image is not 70 bytes (nothing touched);
     *     paramErr (-50) when the alias image is short or an element lacks a field written;
     *     fnfErr (-43) when no candidate was found; or another negative status
     */
    public native int MatchAlias(Object fromFileFSSpec, int rulesMask, Object resolveAlias,
                                 Object[] resolvedList);

    /**
     * As {@link #MatchAlias}, with FSRef holders: the first n elements of {@code
     * resolvedFSRefs} get a new {@code refBytes} array.
     *
     * @return as {@link #MatchAlias}, -1 when {@code fromFileRef}'s image is not 80 bytes
     */
    public native int FSMatchAlias(Object fromFileRef, int rulesMask, Object resolveAlias,
                                   Object[] resolvedFSRefs);

    /**
     * Runs the Carbon application event loop on the calling thread, serving the sources of
     * that thread's run loop, and returns only when the loop ends, which nothing offered here
     * asks it to do.
     */
    public native void runCarbonEventLoop();
}
