// SPDX-License-Identifier: Apache-2.0
// Where a status number comes from, which decides its name and its words.
package com.quenlark.quintaver;

import com.quenlark.util.macos.macosx.Errno;

/**
 * The numbering a platform status belongs to. The same number means different things in
 * different domains: 2 is ENOENT as an error number, -25300 is errSecItemNotFound only as a
 * keychain status.
 */
public enum StatusDomain {
    /** The system's error numbers ({@code ENOENT}, {@code EACCES}...), in the Mac's numbering. */
    ERRNO,
    /** Keychain statuses ({@code errSecItemNotFound}...). */
    KEYCHAIN,
    /** Authorization statuses ({@code errAuthorizationDenied}...). */
    AUTHORIZATION;

    /**
     * The status's symbolic name: "ENOENT" for {@code ERRNO} 2, "errSecItemNotFound" for
     * {@code KEYCHAIN} -25300.
     *
     * @param status the status number
     * @return its name, or the number as text when the domain has no name for it
     */
    public String nameOf(int status) {
        String name = switch (this) {
            case ERRNO -> Errno.name(status);
            case KEYCHAIN, AUTHORIZATION -> SecurityStatusNames.name(status);
        };
        return name != null ? name : Integer.toString(status);
    }

    /**
     * The platform's own words for a status ("No such file or directory"), or null when it has
     * none or the library cannot be used.
     *
     * @param status the status number
     * @return the words, or null
     */
    public String wordsFor(int status) {
        if (!NativeLibrary.isAvailable()) {
            return null;
        }
        return switch (this) {
            case ERRNO -> PlatformNatives.errnoWords(status);
            case KEYCHAIN, AUTHORIZATION -> PlatformNatives.securityWords(status);
        };
    }
}
