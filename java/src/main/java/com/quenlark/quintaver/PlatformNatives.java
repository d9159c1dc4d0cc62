// The natives that describe the platform and the library: status words and the version.
package com.quenlark.quintaver;

/** Natives of libQuintaver about itself and the platform's statuses. */
final class PlatformNatives {
    private PlatformNatives() {}

    /** The platform's words for an error number in the Mac's numbering, or null. */
    static native String errnoWords(int errno);

    /** The platform's words for a keychain or authorization status, or null. */
    static native String securityWords(int status);

    /** The version libQuintaver was built as. */
    static native String libraryVersion();
}
