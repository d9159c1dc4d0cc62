// SPDX-License-Identifier: Apache-2.0
// The C floors of the keychain benchmark: libsecret's look-up and the platform calls, without JNI;
// and the filling of the keyring.
package com.quenlark.bench;

/**
 * Loops in C (libQuintaverBench) that look a generic password up by service and user name.
 * Each returns the nanoseconds that {@code calls} look-ups took, and throws
 * IllegalStateException when the password is not there rather than time a miss.
 */
final class KeychainFloor {
    static {
        System.loadLibrary("QuintaverBench");
    }

    private KeychainFloor() {}

    /** libsecret's own {@code secret_password_lookup_sync}, the password freed. */
    static native long libsecretLoop(String service, String account, int calls);

    /** libsecret's own {@code secret_password_store_sync} into the default collection (a replacement after the first). */
    static native long libsecretStoreLoop(String service, String account, int calls);

    /** The Keychain Services call the look-up native makes, item released, password given back. */
    static native long platformLoop(String service, String account, int calls);

    /**
     * The Keychain Services calls the search natives make: a search of the generic passwords by
     * service and its first item, both released.
     */
    static native long platformSearchLoop(String service, int calls);

    /**
     * The service's own {@code SearchItems} call by service alone, its reply read: what a search
     * costs the service, whoever asks.
     */
    static native long serviceSearchLoop(String service, int calls);

    /**
     * One {@code Get} of the {@code Attributes} of the item a search by service finds first (the
     * search made before the clock starts): what the service charges for a property read.
     */
    static native long servicePropertyLoop(String service, int calls);

    /**
     * Stores {@code count} generic passwords, services {@code prefix + first} onwards, in the
     * service's in-memory session collection.
     */
    static native void fill(String prefix, int first, int count);

    /** Stores {@code count} generic passwords of one service in the session collection. */
    static native void fillService(String service, int count);
}
