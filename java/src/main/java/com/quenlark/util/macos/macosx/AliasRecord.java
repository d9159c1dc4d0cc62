// SPDX-License-Identifier: Apache-2.0
// An alias holder: the image of one whole alias record.
package com.quenlark.util.macos.macosx;

/**
 * Holds the image of an alias record: the record's bytes as the platform lays them out, the
 * first six its public header ({@code userType}, then {@code aliasSize} in the host's byte
 * order). {@link MacOSXNativeAliasManagerRoutines#FSNewAlias} replaces {@link #aliasBytes} by a
 * new array of exactly {@code aliasSize} bytes; resolving an alias may rewrite the bytes of the
 * same array in place, never its length.
 */
public class AliasRecord {
    /** The record's bytes, or null before an alias was made. */
    public byte[] aliasBytes;
}
