// SPDX-License-Identifier: Apache-2.0
// The BSD file flags as an enum, with their bits.
package com.quenlark.quintaver;

import java.util.Collections;
import java.util.EnumSet;
import java.util.Set;

/**
 * A BSD file flag. On Linux, {@link #NODUMP}, {@link #IMMUTABLE}, {@link #APPEND} and
 * {@link #COMPRESSED} are kept as inode flags; both immutable flags are one Linux flag (read
 * back as {@link #SYSTEM_IMMUTABLE}, changed by root only), and so are both append flags. The
 * other flags are never reported and cannot be set here.
 */
public enum BsdFlag {
    /** Do not dump the file ({@code UF_NODUMP}). */
    NODUMP(0x00000001),
    /** The owner's immutable flag ({@code UF_IMMUTABLE}). */
    IMMUTABLE(0x00000002),
    /** The owner's append-only flag ({@code UF_APPEND}). */
    APPEND(0x00000004),
    /** A directory opaque in a union mount ({@code UF_OPAQUE}). */
    OPAQUE(0x00000008),
    /** The file is stored compressed ({@code UF_COMPRESSED}). */
    COMPRESSED(0x00000020),
    /** Hidden from the desktop's file browser ({@code UF_HIDDEN}). */
    HIDDEN(0x00008000),
    /** Archived ({@code SF_ARCHIVED}). */
    ARCHIVED(0x00010000),
    /** The system's immutable flag ({@code SF_IMMUTABLE}): no one may change the file. */
    SYSTEM_IMMUTABLE(0x00020000),
    /** The system's append-only flag ({@code SF_APPEND}). */
    SYSTEM_APPEND(0x00040000);

    private static final BsdFlag[] ALL = values();

    private final int bit;

    BsdFlag(int bit) {
        this.bit = bit;
    }

    /**
     * The flag's bit in {@code st_flags}.
     *
     * @return the bit
     */
    public int bit() {
        return bit;
    }

    /**
     * The flags of a flag word; bits no flag names are left out.
     *
     * @param flags a word of flag bits
     * @return an unmodifiable set of the flags
     */
    public static Set<BsdFlag> fromBits(int flags) {
        if (flags == 0) {
            return Set.of();
        }
        EnumSet<BsdFlag> set = EnumSet.noneOf(BsdFlag.class);
        for (BsdFlag flag : ALL) {
            if ((flags & flag.bit) != 0) {
                set.add(flag);
            }
        }
        return Collections.unmodifiableSet(set);
    }

    /**
     * The flag word of a set of flags.
     *
     * @param flags the flags
     * @return their bits together
     */
    public static int toBits(Set<BsdFlag> flags) {
        int bits = 0;
        for (BsdFlag flag : flags) {
            bits |= flag.bit;
        }
        return bits;
    }
}
