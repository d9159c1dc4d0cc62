// SPDX-License-Identifier: Apache-2.0
// The tour's mounts command: the mount table through the Java API, printed like df.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.Mount;
import com.quenlark.quintaver.MountFlag;
import com.quenlark.quintaver.MountTable;
import com.quenlark.quintaver.QuintaverException;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;

/** {@code quintaver mounts}: the table of mounted file systems, like df. */
final class MountsCommand implements Command {
    private static final Map<MountFlag, String> FLAG_NAMES = Map.of(MountFlag.READ_ONLY, "rdonly",
            MountFlag.SYNCHRONOUS, "sync", MountFlag.NO_EXEC, "noexec", MountFlag.NO_SUID, "nosuid",
            MountFlag.NO_DEV, "nodev", MountFlag.LOCAL, "local", MountFlag.ROOT_FS, "rootfs",
            MountFlag.NO_ATIME, "noatime");

    @Override
    public String name() {
        return "mounts";
    }

    @Override
    public String usage() {
        return "";
    }

    @Override
    public String summary() {
        return "every mounted file system: device, mount point, type, flags, sizes";
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (!args.isEmpty()) {
            throw Failure.usage(this);
        }
        List<Mount> mounts;
        try {
            mounts = MountTable.read();
        } catch (QuintaverException e) {
            throw new Failure("cannot read the mount table: " + e.getMessage());
        }
        System.out.printf("%-24s %8s %8s %8s %4s  %-10s %-22s %s%n", "device", "size", "used", "avail",
                "use%", "type", "mounted on", "flags");
        for (Mount m : mounts) {
            long size = m.totalBytes();
            long used = size - m.freeBytes();
            long usable = used + m.availableBytes();
            String percent = usable > 0 ? (int) Math.ceil(100.0 * used / usable) + "%" : "-";
            System.out.printf("%-24s %8s %8s %8s %4s  %-10s %-22s %s%n", m.source(), human(size),
                    human(used), human(m.availableBytes()), percent, m.type(), m.mountPoint(), flags(m.flags()));
        }
        return 0;
    }

    /** The mount flags of a flag word by name ("rdonly,local"), or "-". */
    static String flags(int bits) {
        return flags(MountFlag.fromBits(bits));
    }

    static String flags(Set<MountFlag> flags) {
        List<String> names = new ArrayList<>();
        for (MountFlag flag : MountFlag.values()) {
            if (flags.contains(flag) && FLAG_NAMES.containsKey(flag)) {
                names.add(FLAG_NAMES.get(flag));
            }
        }
        return names.isEmpty() ? "-" : String.join(",", names);
    }

    /** Bytes as df -h shows them: "0", "512K", "1.5G". */
    static String human(long bytes) {
        if (bytes < 1024) {
            return Long.toString(bytes);
        }
        String units = "KMGTPE";
        double value = bytes;
        int unit = -1;
        while (value >= 1024 && unit < units.length() - 1) {
            value /= 1024;
            unit++;
        }
        return (value < 10 ? String.format("%.1f", value) : String.format("%.0f", value)) + units.charAt(unit);
    }
}
