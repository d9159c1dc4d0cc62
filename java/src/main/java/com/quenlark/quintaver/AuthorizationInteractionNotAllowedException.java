// SPDX-License-Identifier: Apache-2.0
// A right that needed the user, who could not be asked: errAuthorizationInteractionNotAllowed.
package com.quenlark.quintaver;

/**
 * The right needs the user to authenticate, and the user could not be asked: interaction was
 * not allowed, or no authentication agent could ask (errAuthorizationInteractionNotAllowed).
 */
public class AuthorizationInteractionNotAllowedException extends AuthorizationException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what was not asked for
     * @param status the status
     */
    public AuthorizationInteractionNotAllowedException(String doing, int status) {
        super(doing, status);
    }
}
