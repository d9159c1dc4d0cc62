// SPDX-License-Identifier: Apache-2.0
// The key of an internet password: server, account, protocol, port, path, security domain and
// authentication type.
package com.quenlark.quintaver;

import java.util.Objects;

/**
 * An internet password's key, as other programs of the desktop store network passwords (the
 * Secret Service's "server", "user", "protocol", "port", "object", "domain" and "authtype").
 * When finding, an empty path or security domain, port 0, {@link InternetProtocol#ANY} and
 * {@link AuthenticationType#ANY} match any value, so storing under such a key replaces the
 * password of the first item that matches.
 *
 * @param server the host ("mail.example.com"), not empty
 * @param account the user, not empty
 * @param protocol the protocol
 * @param port the port, 0 to 65535
 * @param path the path on the server, or ""
 * @param securityDomain the realm, or ""
 * @param authenticationType how the password is presented
 */
public record InternetPassword(String server, String account, InternetProtocol protocol, int port,
                               String path, String securityDomain, AuthenticationType authenticationType)
        implements PasswordKey {
    /**
     * Checks the key.
     *
     * @param server the host, not empty
     * @param account the user, not empty
     * @param protocol the protocol
     * @param port the port, 0 to 65535
     * @param path the path on the server, or ""
     * @param securityDomain the realm, or ""
     * @param authenticationType how the password is presented
     */
    public InternetPassword {
        Keychain.requireText(server, "server");
        Keychain.requireText(account, "account");
        Objects.requireNonNull(protocol, "protocol");
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(securityDomain, "securityDomain");
        Objects.requireNonNull(authenticationType, "authenticationType");
        if (port < 0 || port > 0xffff) {
            throw new IllegalArgumentException("port " + port + " is not 0 to 65535");
        }
    }

    /**
     * The key of a server's password for an account over a protocol, on any port and path.
     *
     * @param server the host
     * @param account the user
     * @param protocol the protocol
     * @return the key
     */
    public static InternetPassword of(String server, String account, InternetProtocol protocol) {
        return new InternetPassword(server, account, protocol, 0, "", "", AuthenticationType.DEFAULT);
    }
}
