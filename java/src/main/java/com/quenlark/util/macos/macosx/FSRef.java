// SPDX-License-Identifier: Apache-2.0
// An FSRef holder: the 80-byte image of a file reference.
package com.quenlark.util.macos.macosx;

/**
 * Holds the image of a file reference: the 80 bytes of the platform's record, which name a
 * file by its volume and identity, so that it is found again after a rename or move. The
 * natives replace {@link #refBytes} by a new array when they make a reference, and read it
 * when they resolve one.
 */
public class FSRef {
    /** The record's bytes (80), or null before a reference was made. */
    public byte[] refBytes;
}
