// SPDX-License-Identifier: Apache-2.0
// The protocols of internet passwords, with the keychain's codes.
package com.quenlark.quintaver;

/** The protocol an internet password is for ({@code SecProtocolType}). */
public enum InternetProtocol {
    /** Any protocol, when finding. */
    ANY(0),
    /** File transfer. */
    FTP(0x66747020),
    /** File transfer over TLS. */
    FTPS(0x66747073),
    /** The web. */
    HTTP(0x68747470),
    /** The web over TLS. */
    HTTPS(0x68747073),
    /** Mail, IMAP. */
    IMAP(0x696d6170),
    /** Mail, IMAP over TLS. */
    IMAPS(0x696d7073),
    /** Mail, POP3. */
    POP3(0x706f7033),
    /** Mail, POP3 over TLS. */
    POP3S(0x706f7073),
    /** Mail submission. */
    SMTP(0x736d7470),
    /** Directories. */
    LDAP(0x6c646170),
    /** Directories over TLS. */
    LDAPS(0x6c647073),
    /** Secure shell. */
    SSH(0x73736820),
    /** Windows file sharing. */
    SMB(0x736d6220),
    /** Windows file sharing (CIFS). */
    CIFS(0x63696673),
    /** Chat. */
    IRC(0x69726320),
    /** Subversion. */
    SVN(0x73766e20);

    private final int code;

    InternetProtocol(int code) {
        this.code = code;
    }

    /**
     * The keychain's four-character code.
     *
     * @return the code
     */
    public int code() {
        return code;
    }
}
