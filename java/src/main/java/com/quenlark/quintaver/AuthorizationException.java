// SPDX-License-Identifier: Apache-2.0
// A failure of Authorization Services, with its status.
package com.quenlark.quintaver;

/**
 * An authorization call failed; {@link #status()} is Authorization Services' status (domain
 * {@link StatusDomain#AUTHORIZATION}). A denial, a cancellation and a user who could not be asked
 * are thrown as their own subclasses.
 */
public class AuthorizationException extends QuintaverException {
    private static final long serialVersionUID = 1L;

    /**
     * A failure with Authorization Services' status.
     *
     * @param doing what failed
     * @param status the status
     */
    public AuthorizationException(String doing, int status) {
        super(doing, Status.of(StatusDomain.AUTHORIZATION, status));
    }

    /** The exception for a status: the refusals by their types. */
    static AuthorizationException of(String doing, int status) {
        return switch (status) {
            case Authorization.errAuthorizationDenied -> new AuthorizationDeniedException(doing, status);
            case Authorization.errAuthorizationCanceled -> new AuthorizationCanceledException(doing, status);
            case Authorization.errAuthorizationInteractionNotAllowed ->
                    new AuthorizationInteractionNotAllowedException(doing, status);
            default -> new AuthorizationException(doing, status);
        };
    }
}
