// SPDX-License-Identifier: Apache-2.0
// The flags of a mounted file system as an enum, with their bits.
package com.quenlark.quintaver;

import java.util.Collections;
import java.util.EnumSet;
import java.util.Set;

/** A flag of a mounted file system ({@code f_flags}). */
public enum MountFlag {
    /** Mounted read-only ({@code MNT_RDONLY}). */
    READ_ONLY(0x00000001),
    /** Writes are synchronous ({@code MNT_SYNCHRONOUS}). */
    SYNCHRONOUS(0x00000002),
    /** No program may run from it ({@code MNT_NOEXEC}). */
    NO_EXEC(0x00000004),
    /** Set-user-id and set-group-id bits do nothing ({@code MNT_NOSUID}). */
    NO_SUID(0x00000008),
    /** Device files do not open their devices ({@code MNT_NODEV}). */
    NO_DEV(0x00000010),
    /** A union mount ({@code MNT_UNION}). */
    UNION(0x00000020),
    /** Writes are asynchronous ({@code MNT_ASYNC}). */
    ASYNC(0x00000040),
    /** Stored on this machine, not over a network ({@code MNT_LOCAL}). */
    LOCAL(0x00001000),
    /** Quotas are on ({@code MNT_QUOTA}). */
    QUOTA(0x00002000),
    /** The root file system ({@code MNT_ROOTFS}). */
    ROOT_FS(0x00004000),
    /** Not shown by the desktop's file browser ({@code MNT_DONTBROWSE}). */
    DONT_BROWSE(0x00100000),
    /** Owners are ignored ({@code MNT_IGNORE_OWNERSHIP}). */
    IGNORE_OWNERSHIP(0x00200000),
    /** Access times are not kept ({@code MNT_NOATIME}). */
    NO_ATIME(0x10000000);

    private static final MountFlag[] ALL = values();

    private final int bit;

    MountFlag(int bit) {
        this.bit = bit;
    }

    /**
     * The flag's bit in {@code f_flags}.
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
    public static Set<MountFlag> fromBits(int flags) {
        EnumSet<MountFlag> set = EnumSet.noneOf(MountFlag.class);
        for (MountFlag flag : ALL) {
            if ((flags & flag.bit) != 0) {
                set.add(flag);
            }
        }
        return Collections.unmodifiableSet(set);
    }
}
