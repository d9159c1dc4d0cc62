// SPDX-License-Identifier: Apache-2.0
// The authentication types of internet passwords, with the keychain's codes.
package com.quenlark.quintaver;

/** How an internet password is presented ({@code SecAuthenticationType}). */
public enum AuthenticationType {
    /** Any type, when finding. */
    ANY(0),
    /** The protocol's default. */
    DEFAULT(0x64666c74),
    /** HTTP basic authentication. */
    HTTP_BASIC(0x68747470),
    /** HTTP digest authentication. */
    HTTP_DIGEST(0x68747464),
    /** A web page's form. */
    HTML_FORM(0x666f726d),
    /** NTLM. */
    NTLM(0x6e746c6d);

    private final int code;

    AuthenticationType(int code) {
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
