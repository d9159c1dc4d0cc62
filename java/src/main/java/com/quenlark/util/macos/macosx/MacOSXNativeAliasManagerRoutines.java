// The natives of the Alias Manager's class: for now, the Carbon application event loop.
package com.quenlark.util.macos.macosx;

/**
 * Alias records and the Carbon application event loop, call for call.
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

    /**
     * Runs the Carbon application event loop on the calling thread, serving the sources of
     * that thread's run loop, and returns only when the loop ends, which nothing offered here
     * asks it to do.
     */
    public native void runCarbonEventLoop();
}
