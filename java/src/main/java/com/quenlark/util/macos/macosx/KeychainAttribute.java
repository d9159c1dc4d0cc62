// SPDX-License-Identifier: Apache-2.0
// An attribute object: one tag and value a keychain search matches.
package com.quenlark.util.macos.macosx;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/**
 * One attribute of a keychain search: a four-character tag ({@code 'acct'}, {@code 'svce'},
 * {@code 'srvr'}...) and the value's bytes. Texts are UTF-8; numbers and four-character codes
 * ({@code 'port'}, {@code 'ptcl'}, {@code 'atyp'}, {@code 'crtr'}, {@code 'type'}) are four
 * bytes in the machine's byte order, which {@link #number} makes.
 */
public class KeychainAttribute {
    /** The tag, a four-character code as an int ({@link #code}). */
    public int tag;

    /** The value's bytes; never null. */
    public byte[] value;

    public KeychainAttribute() {}

    public KeychainAttribute(int tag, byte[] value) {
        this.tag = tag;
        this.value = value;
    }

    /** An attribute whose value is a text. */
    public static KeychainAttribute text(String tag, String value) {
        return new KeychainAttribute(code(tag), value.getBytes(StandardCharsets.UTF_8));
    }

    /** An attribute whose value is a number or a four-character code. */
    public static KeychainAttribute number(String tag, int value) {
        byte[] bytes = ByteBuffer.allocate(4).order(ByteOrder.nativeOrder()).putInt(value).array();
        return new KeychainAttribute(code(tag), bytes);
    }

    /** The int of a four-character code such as {@code "htps"} or {@code "ftp "}. */
    public static int code(String fourCharacters) {
        if (fourCharacters.length() != 4) {
            throw new IllegalArgumentException("not four characters: '" + fourCharacters + "'");
        }
        int code = 0;
        for (int i = 0; i < 4; i++) {
            code = (code << 8) | (fourCharacters.charAt(i) & 0xff);
        }
        return code;
    }

    /** The four characters of a code. */
    public static String codeText(int code) {
        char[] text = new char[4];
        for (int i = 0; i < 4; i++) {
            text[i] = (char) ((code >>> (24 - 8 * i)) & 0xff);
        }
        return new String(text);
    }
}
