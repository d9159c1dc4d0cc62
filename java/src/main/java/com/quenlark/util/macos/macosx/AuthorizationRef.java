// SPDX-License-Identifier: Apache-2.0
// An authorization holder: the handle of an authorization reference.
package com.quenlark.util.macos.macosx;

/** Holds the handle of an authorization reference; 0 before one was made. */
public class AuthorizationRef {
    /** The reference's handle (may be negative), given back with AuthorizationFree. */
    public int refID;
}
