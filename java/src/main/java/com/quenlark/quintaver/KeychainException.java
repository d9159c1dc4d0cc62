// SPDX-License-Identifier: Apache-2.0
// A failure of the keychain, with its status.
package com.quenlark.quintaver;

/**
 * A keychain call failed; {@link #status()} is the keychain's status (domain
 * {@link StatusDomain#KEYCHAIN}).
 */
public class KeychainException extends QuintaverException {
    private static final long serialVersionUID = 1L;

    /**
     * A failure with the keychain's status.
     *
     * @param doing what failed
     * @param status the keychain's status
     */
    public KeychainException(String doing, int status) {
        super(doing, Status.of(StatusDomain.KEYCHAIN, status));
    }

    /** The exception for a status: the refusals and a missing keychain service by their types. */
    static KeychainException of(String doing, int status) {
        return switch (status) {
            case Keychain.errSecUserCanceled, Keychain.errSecAuthFailed, Keychain.errSecInteractionNotAllowed ->
                    new KeychainAccessRefusedException(doing, status);
            case Keychain.errSecNoSuchKeychain, Keychain.errSecNoDefaultKeychain ->
                    new KeychainUnavailableException(doing, status);
            default -> new KeychainException(doing, status);
        };
    }
}
