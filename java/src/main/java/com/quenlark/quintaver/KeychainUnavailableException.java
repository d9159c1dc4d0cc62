// SPDX-License-Identifier: Apache-2.0
// No keychain to use: no Secret Service in the session, or no default collection.
package com.quenlark.quintaver;

/**
 * There is no keychain to use: no Secret Service provider runs in the user's session (or there
 * is no session bus), or it has no default collection (errSecNoSuchKeychain,
 * errSecNoDefaultKeychain).
 */
public class KeychainUnavailableException extends KeychainException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what failed
     * @param status the keychain's status
     */
    public KeychainUnavailableException(String doing, int status) {
        super(doing, status);
    }
}
