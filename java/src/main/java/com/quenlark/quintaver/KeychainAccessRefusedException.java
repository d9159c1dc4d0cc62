// SPDX-License-Identifier: Apache-2.0
// The item exists, and this application was refused its password.
package com.quenlark.quintaver;

/**
 * The item is there, but this application may not use it: the item does not trust it and the
 * user refused or cancelled the confirmation (errSecAuthFailed, errSecUserCanceled), or the
 * user could not be asked (errSecInteractionNotAllowed: no display, or asking turned off).
 * Never thrown for an item that is not there.
 */
public class KeychainAccessRefusedException extends KeychainException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what was refused
     * @param status the keychain's status
     */
    public KeychainAccessRefusedException(String doing, int status) {
        super(doing, status);
    }

    /**
     * Whether the user could not be asked at all, rather than answering no.
     *
     * @return true for errSecInteractionNotAllowed
     */
    public boolean userCouldNotBeAsked() {
        return status().orElseThrow().code() == Keychain.errSecInteractionNotAllowed;
    }
}
