// SPDX-License-Identifier: Apache-2.0
// A reference holder: a keychain search, access, ACL or trusted application as a handle.
package com.quenlark.util.macos.macosx;

/**
 * Holds the handle of a keychain search, an access object, an ACL or a trusted application for
 * {@link MacOSXNativeSecurityRoutines}. Searches, accesses and trusted applications a native
 * made belong to the caller (give them back with
 * {@link MacOSXNativeSecurityRoutines#SecKeyChainItemRefRelease}); ACL handles and the
 * applications of an ACL's contents are borrowed and live while their access does.
 */
public class SecReference {
    /** The handle; 0 for none. */
    public int ref;

    public SecReference() {}

    public SecReference(int ref) {
        this.ref = ref;
    }
}
