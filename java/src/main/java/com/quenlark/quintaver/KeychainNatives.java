// SPDX-License-Identifier: Apache-2.0
// The natives of keychain passwords: store, find and delete, generic and internet.
package com.quenlark.quintaver;

/**
 * Natives of the keychain. Statuses are the keychain's (errSec...). A text of length 0 in a key
 * matches any value when an item is looked for.
 */
final class KeychainNatives {
    private KeychainNatives() {}

    /** Replaces the password of the item found, or adds an item trusting this application. */
    static native int storeGeneric(String service, String account, byte[] secret);

    /** The password, or null with the status in status[0]. */
    static native byte[] findGeneric(String service, String account, int[] status);

    static native int deleteGeneric(String service, String account);

    static native int storeInternet(String server, String securityDomain, String account, String path,
                                    int port, int protocol, int authenticationType, byte[] secret);

    static native byte[] findInternet(String server, String securityDomain, String account, String path,
                                      int port, int protocol, int authenticationType, int[] status);

    static native int deleteInternet(String server, String securityDomain, String account, String path,
                                     int port, int protocol, int authenticationType);
}
