// SPDX-License-Identifier: Apache-2.0
// The natives that describe the platform: the words for its statuses.
package com.quenlark.quintaver;

/** Natives of the platform's statuses. */
final class PlatformNatives {
    private PlatformNatives() {}

    /** The platform's words for an error number in the Mac's numbering, or null. */
    static native String errnoWords(int errno);

    /** The platform's words for a keychain or authorization status, or null. */
    static native String securityWords(int status);
}
