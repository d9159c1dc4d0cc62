// SPDX-License-Identifier: Apache-2.0
// An external-form object: the 32 bytes that name an authorization to another process.
package com.quenlark.util.macos.macosx;

/**
 * The external form of an authorization reference: 32 opaque bytes that another process of
 * the same user can turn back into a reference. Keep them as secret as the rights they carry.
 */
public class AuthorizationExternalForm {
    /** The form's 32 bytes; a new array each time a form is made. */
    public byte[] externalFormBytes;
}
