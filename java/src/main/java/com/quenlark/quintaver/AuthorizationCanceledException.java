// SPDX-License-Identifier: Apache-2.0
// An authentication the user cancelled: errAuthorizationCanceled.
package com.quenlark.quintaver;

/** The user cancelled the authentication (errAuthorizationCanceled). */
public class AuthorizationCanceledException extends AuthorizationException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what was cancelled
     * @param status the status
     */
    public AuthorizationCanceledException(String doing, int status) {
        super(doing, status);
    }
}
