// SPDX-License-Identifier: Apache-2.0
// A right the system refused: errAuthorizationDenied.
package com.quenlark.quintaver;

/**
 * The system's policy refused the right: polkit said no, or the password given was wrong
 * (errAuthorizationDenied).
 */
public class AuthorizationDeniedException extends AuthorizationException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what was refused
     * @param status the status
     */
    public AuthorizationDeniedException(String doing, int status) {
        super(doing, status);
    }
}
