// SPDX-License-Identifier: Apache-2.0
// The key of a generic password: the service it is for and the account.
package com.quenlark.quintaver;

/**
 * A generic password's key, as other programs of the desktop store theirs (the Secret
 * Service's "service" and "username" attributes).
 *
 * @param service what the password is for ("com.example.mail"), not empty
 * @param account whose it is, not empty
 */
public record GenericPassword(String service, String account) implements PasswordKey {
    /**
     * Checks the key.
     *
     * @param service what the password is for, not empty
     * @param account whose it is, not empty
     */
    public GenericPassword {
        Keychain.requireText(service, "service");
        Keychain.requireText(account, "account");
    }
}
