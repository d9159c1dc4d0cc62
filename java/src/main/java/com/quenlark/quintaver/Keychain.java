// SPDX-License-Identifier: Apache-2.0
// Passwords in the user's keychains: stored (added, or replaced), found and deleted, the
// secrets as arrays the caller wipes.
package com.quenlark.quintaver;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Objects;
import java.util.Optional;

/**
 * Passwords in the keychains of the user's session (the desktop's Secret Service: GNOME
 * Keyring, KeePassXC, KWallet), stored where and as the desktop's other programs store theirs.
 *
 * <p>An item this application adds trusts this application: it reads the password back without
 * a question, and any other program that uses this library is asked about, or refused. Storing
 * under a key that has an item already replaces that item's password and keeps its access.
 * Secrets cross as arrays the caller owns and should wipe ({@code Arrays.fill(p, '\0')}); the
 * copies made here are wiped.
 *
 * <pre>{@code
 * GenericPassword key = new GenericPassword("com.example.mail", "ann");
 * char[] password = readPasswordFromUser();
 * Keychain.store(key, password);
 * Arrays.fill(password, '\0');
 * Optional<char[]> found = Keychain.findPassword(key);   // empty when there is no such item
 * Keychain.delete(key);
 * }</pre>
 *
 * A refused or cancelled confirmation is a {@link KeychainAccessRefusedException}, never an
 * empty result; no keychain service is a {@link KeychainUnavailableException}.
 */
public final class Keychain {
    static final int errSecUserCanceled = -128;
    static final int errSecAuthFailed = -25293;
    static final int errSecNoSuchKeychain = -25294;
    static final int errSecItemNotFound = -25300;
    static final int errSecNoDefaultKeychain = -25307;
    static final int errSecInteractionNotAllowed = -25308;

    private Keychain() {}

    /**
     * Stores a password under a key: replaces the password of the item found there, or adds an
     * item (to the default keychain) that trusts this application.
     *
     * @param key the item's key
     * @param password the password; stored as UTF-8, the array left as it is
     * @throws KeychainAccessRefusedException when the item found does not trust this
     *     application and the user refused, or could not be asked
     * @throws KeychainUnavailableException when there is no keychain service
     * @throws KeychainException for any other status
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static void store(PasswordKey key, char[] password) throws QuintaverException {
        byte[] secret = utf8(password);
        try {
            store(key, secret);
        } finally {
            Arrays.fill(secret, (byte) 0);
        }
    }

    /**
     * Stores a secret's bytes under a key (see {@link #store(PasswordKey, char[])}). The
     * providers keep passwords as text: give UTF-8 text, which every provider keeps as it is
     * (KeePassXC and KWallet change bytes that are not).
     *
     * @param key the item's key
     * @param secret the secret, the array left as it is
     * @throws KeychainException as {@link #store(PasswordKey, char[])}
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static void store(PasswordKey key, byte[] secret) throws QuintaverException {
        Objects.requireNonNull(secret, "secret");
        NativeLibrary.require();
        int status;
        if (key instanceof GenericPassword g) {
            status = KeychainNatives.storeGeneric(g.service(), g.account(), secret);
        } else {
            InternetPassword i = (InternetPassword) Objects.requireNonNull(key, "key");
            status = KeychainNatives.storeInternet(i.server(), i.securityDomain(), i.account(), i.path(),
                    i.port(), i.protocol().code(), i.authenticationType().code(), secret);
        }
        if (status != 0) {
            throw KeychainException.of("storing the password of " + key, status);
        }
    }

    /**
     * The password stored under a key, decoded from UTF-8.
     *
     * @param key the item's key
     * @return a new array the caller should wipe, or empty when no item has the key
     * @throws KeychainAccessRefusedException when the item does not trust this application and
     *     the user refused, or could not be asked
     * @throws KeychainUnavailableException when there is no keychain service
     * @throws KeychainException for any other status
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static Optional<char[]> findPassword(PasswordKey key) throws QuintaverException {
        Optional<byte[]> secret = findSecret(key);
        if (secret.isEmpty()) {
            return Optional.empty();
        }
        byte[] bytes = secret.get();
        try {
            return Optional.of(chars(bytes));
        } finally {
            Arrays.fill(bytes, (byte) 0);
        }
    }

    /**
     * The secret stored under a key, as its bytes.
     *
     * @param key the item's key
     * @return a new array the caller should wipe, or empty when no item has the key
     * @throws KeychainException as {@link #findPassword}
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static Optional<byte[]> findSecret(PasswordKey key) throws QuintaverException {
        NativeLibrary.require();
        int[] status = new int[1];
        byte[] secret;
        if (key instanceof GenericPassword g) {
            secret = KeychainNatives.findGeneric(g.service(), g.account(), status);
        } else {
            InternetPassword i = (InternetPassword) Objects.requireNonNull(key, "key");
            secret = KeychainNatives.findInternet(i.server(), i.securityDomain(), i.account(), i.path(),
                    i.port(), i.protocol().code(), i.authenticationType().code(), status);
        }
        if (status[0] == errSecItemNotFound) {
            return Optional.empty();
        }
        if (status[0] != 0 || secret == null) {
            throw KeychainException.of("finding the password of " + key, status[0]);
        }
        return Optional.of(secret);
    }

    /**
     * Deletes the item stored under a key.
     *
     * @param key the item's key
     * @return whether there was one
     * @throws KeychainAccessRefusedException when the item does not trust this application to
     *     delete it and the user refused, or could not be asked
     * @throws KeychainException for any other status
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static boolean delete(PasswordKey key) throws QuintaverException {
        NativeLibrary.require();
        int status;
        if (key instanceof GenericPassword g) {
            status = KeychainNatives.deleteGeneric(g.service(), g.account());
        } else {
            InternetPassword i = (InternetPassword) Objects.requireNonNull(key, "key");
            status = KeychainNatives.deleteInternet(i.server(), i.securityDomain(), i.account(), i.path(),
                    i.port(), i.protocol().code(), i.authenticationType().code());
        }
        if (status == errSecItemNotFound) {
            return false;
        }
        if (status != 0) {
            throw KeychainException.of("deleting the password of " + key, status);
        }
        return true;
    }

    static void requireText(String text, String what) {
        Objects.requireNonNull(text, what);
        if (text.isEmpty()) {
            throw new IllegalArgumentException("the " + what + " is empty");
        }
    }

    /** The UTF-8 bytes of a password, no copy of it left behind but the result. */
    private static byte[] utf8(char[] password) {
        Objects.requireNonNull(password, "password");
        ByteBuffer encoded;
        try {
            encoded = StandardCharsets.UTF_8.newEncoder().onMalformedInput(CodingErrorAction.REPLACE)
                    .onUnmappableCharacter(CodingErrorAction.REPLACE).encode(CharBuffer.wrap(password));
        } catch (CharacterCodingException e) {
            throw new IllegalStateException("replacing encoder failed", e);
        }
        byte[] bytes = Arrays.copyOf(encoded.array(), encoded.limit());
        Arrays.fill(encoded.array(), (byte) 0);
        return bytes;
    }

    /** The characters of UTF-8 bytes (malformed ones replaced), no copy left behind. */
    private static char[] chars(byte[] bytes) {
        CharBuffer decoded;
        try {
            decoded = StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPLACE)
                    .onUnmappableCharacter(CodingErrorAction.REPLACE).decode(ByteBuffer.wrap(bytes));
        } catch (CharacterCodingException e) {
            throw new IllegalStateException("replacing decoder failed", e);
        }
        char[] chars = Arrays.copyOf(decoded.array(), decoded.limit());
        Arrays.fill(decoded.array(), '\0');
        return chars;
    }
}
