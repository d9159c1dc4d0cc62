// SPDX-License-Identifier: Apache-2.0
// The Java side of the test-only second native library, which the one-runtime test loads.
package com.quenlark.util.macos.macosx;

/**
 * Natives of a second library of ours (libQuintaverSecondLibrary, built with the tests), loaded
 * beside libQuintaver: they make and resolve references through the frameworks that library
 * links.
 */
final class SecondLibrary {
    static {
        System.loadLibrary("QuintaverSecondLibrary");
    }

    private SecondLibrary() {}

    /** A CoreFoundation string made in the second library (ASCII value); its handle. */
    static native int createString(String value);

    /**
     * A dictionary made in the second library with one entry, key (its UTF-16 units as they are)
     * to a string of value; its handle.
     */
    static native int createDictionary(String key, String value);

    /** The string a handle names, as the second library resolves it; null if none. */
    static native String stringValue(int handle);

    /** The name of a registry entry, as the second library resolves it; null if none. */
    static native String registryEntryName(int entry);
}
