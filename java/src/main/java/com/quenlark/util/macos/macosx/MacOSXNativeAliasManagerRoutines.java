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
    static {
        QuintaverLibrary.load();
    }

    /** The information string indexes of {@link #GetAliasInfo}; 1 and up name the ancestors. */
    public static final int asiZoneName = -3;
    public static final int asiServerName = -2;
    public static final int asiVolumeName = -1;
    public static final int asiAliasName = 0;
    public static final int asiParentName = 1;

    /** The mount flags of {@link #FSResolveAliasWithMountFlags}. */
    public static final int kARMMountVol = 0x1;
    public static final int kARMNoUI = 0x2;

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
     * Runs the Carbon application event loop on the calling thread, serving the sources of
     * that thread's run loop, and returns only when the loop ends, which nothing offered here
     * asks it to do.
     */
    public native void runCarbonEventLoop();
}
