// The protocols of internet passwords, with the keychain's codes.
package com.quenlark.quintaver;

/** The protocol an internet password is for ({@code SecProtocolType}). */
public enum InternetProtocol {
    /** Any protocol, when finding. */
    ANY(0),
    FTP(0x66747020),
    FTPS(0x66747073),
    HTTP(0x68747470),
    HTTPS(0x68747073),
    IMAP(0x696d6170),
    IMAPS(0x696d7073),
    POP3(0x706f7033),
    POP3S(0x706f7073),
    SMTP(0x736d7470),
    LDAP(0x6c646170),
    LDAPS(0x6c647073),
    SSH(0x73736820),
    SMB(0x736d6220),
    CIFS(0x63696673),
    IRC(0x69726320),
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
