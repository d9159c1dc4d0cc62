// SPDX-License-Identifier: Apache-2.0
// An FSSpec holder: the 70-byte image of the record and its fields as Java values.
package com.quenlark.util.macos.macosx;

/**
 * Holds the image of an FSSpec record: the 70 packed bytes of the platform's record
 * (volume reference number, parent directory id, name as a 63-byte Pascal string), in the
 * host's byte order. The file-reference natives read and write only {@link #fsSpecBytes}; the
 * other fields mirror it where the alias natives fill them.
 */
public class FSSpec {
    /** The record's bytes (70). */
    public byte[] fsSpecBytes;
    /** The volume reference number (negative). */
    public short vRefNum;
    /** The parent directory's id (2 for a volume's root, 1 for the root's parent). */
    public int parID;
    /** The name. */
    public String name;
}
