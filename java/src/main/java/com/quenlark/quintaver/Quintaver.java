// SPDX-License-Identifier: Apache-2.0
// The entry of the Java API: whether the platform's services can be used here.
package com.quenlark.quintaver;

/**
 * libQuintaver from Java: operating-system services the JDK does not offer. Every class of this
 * package loads the native library when first used; {@link #availability()} says, without
 * throwing, whether that works in this JVM.
 *
 * <pre>{@code
 * Availability a = Quintaver.availability();
 * if (!a.available()) {
 *     System.err.println("no native services: " + a.explanation());
 * }
 * }</pre>
 */
public final class Quintaver {
    private Quintaver() {}

    /**
     * Loads the library if it is not loaded yet, and says whether it can be used. Never throws:
     * a library that cannot be loaded, or one of another version than these classes, is
     * reported with the loader's explanation. The answer is the same for the JVM's whole life.
     *
     * @return whether the natives loaded, and why not
     */
    public static Availability availability() {
        return NativeLibrary.availability();
    }

    /**
     * The version of these classes, which the native library must share.
     *
     * @return the version, as "0.1.0"
     */
    public static String version() {
        return NativeLibrary.javaVersion();
    }
}
