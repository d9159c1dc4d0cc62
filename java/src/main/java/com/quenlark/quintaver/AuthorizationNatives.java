// SPDX-License-Identifier: Apache-2.0
// The natives of authorizations: references, rights, external forms and privileged starts.
package com.quenlark.quintaver;

/**
 * Natives of authorizations. Statuses are Authorization Services' (errAuthorization...); the
 * descriptor calls give a count, or a negated error number in the Mac's numbering.
 */
final class AuthorizationNatives {
    private AuthorizationNatives() {}

    /** A new reference asking for rights as flags say; its handle in handle[0]. */
    static native int create(String[] rights, int flags, int[] handle);

    static native int copyRights(int handle, String[] rights, int flags);

    /** Frees the reference of a handle Java owns (flags: destroy its rights). */
    static native int free(int handle, int flags);

    /** The 32 bytes of the reference's external form, or null with the status in status[0]. */
    static native byte[] makeExternalForm(int handle, int[] status);

    /** A new reference redeemed from a form; its handle in handle[0]. */
    static native int createFromExternalForm(byte[] form, int[] handle);

    /**
     * Starts a tool as root: descriptors[0] its standard input and output, descriptors[1] the
     * socket its end comes on.
     */
    static native int start(int handle, String path, String[] arguments, int[] descriptors);

    static native int read(int fd, byte[] buffer, int offset, int length);

    static native int write(int fd, byte[] buffer, int offset, int length);

    /** Shuts the socket down for writing, or both ways. */
    static native int shutdown(int fd, boolean both);

    static native int close(int fd);

    /**
     * Waits up to timeoutMs for the tool's end: its exit value (the status, or 128 and the
     * signal), -1 while it runs, -2 when the daemon closed without telling it, -3 on a failed
     * read.
     */
    static native int waitFor(int fd, int timeoutMs);
}
