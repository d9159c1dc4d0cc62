// SPDX-License-Identifier: Apache-2.0
// The library cannot be used in this JVM: why, as the loader explained it.
package com.quenlark.quintaver;

/**
 * Thrown by every operation when libQuintaver could not be loaded (or is of another version
 * than these classes); the message is {@link Availability#explanation()}.
 */
public class NativesUnavailableException extends QuintaverException {
    private static final long serialVersionUID = 1L;

    /** @param explanation the loader's explanation */
    public NativesUnavailableException(String explanation) {
        super("libQuintaver cannot be used: " + explanation, (Throwable) null);
    }
}
