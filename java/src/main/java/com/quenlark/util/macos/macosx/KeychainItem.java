// SPDX-License-Identifier: Apache-2.0
// A keychain item object: the item's handle and the password a look-up found.
package com.quenlark.util.macos.macosx;

/**
 * A keychain item as the look-ups and searches of {@link MacOSXNativeSecurityRoutines} hand it
 * back: its handle, which the caller owns and gives back with
 * {@link MacOSXNativeSecurityRoutines#SecKeyChainItemRefRelease}, and the password's bytes.
 */
public class KeychainItem {
    /** The item's handle; 0 before a look-up found one. */
    public int secKeychainItemRef;

    /**
     * The password's bytes as the keychain keeps them (UTF-8 text for passwords other programs
     * stored); a new array on each look-up that finds a non-empty password, left as it was by
     * one that finds an empty password or none.
     */
    public byte[] passwordData;
}
