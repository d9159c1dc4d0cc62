// SPDX-License-Identifier: Apache-2.0
// The tour's flags command: BSD flags by name, shown and changed through the Java API.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.BsdFiles;
import com.quenlark.quintaver.BsdFlag;
import com.quenlark.util.macos.macosx.BsdFlags;
import java.io.IOException;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;

/** {@code quintaver flags PATH [+FLAG|-FLAG]...}: shows, sets and clears BSD flags. */
final class FlagsCommand implements Command {
    private static final Map<String, Integer> NAMES = Map.ofEntries(
            Map.entry("nodump", BsdFlags.UF_NODUMP),
            Map.entry("uimmutable", BsdFlags.UF_IMMUTABLE), Map.entry("uchg", BsdFlags.UF_IMMUTABLE),
            Map.entry("uappend", BsdFlags.UF_APPEND), Map.entry("uappnd", BsdFlags.UF_APPEND),
            Map.entry("opaque", BsdFlags.UF_OPAQUE), Map.entry("compressed", BsdFlags.UF_COMPRESSED),
            Map.entry("hidden", BsdFlags.UF_HIDDEN), Map.entry("archived", BsdFlags.SF_ARCHIVED),
            Map.entry("simmutable", BsdFlags.SF_IMMUTABLE), Map.entry("schg", BsdFlags.SF_IMMUTABLE),
            Map.entry("sappend", BsdFlags.SF_APPEND), Map.entry("sappnd", BsdFlags.SF_APPEND));

    @Override
    public String name() {
        return "flags";
    }

    @Override
    public String usage() {
        return "PATH [+nodump|-nodump|+schg|...]";
    }

    @Override
    public String summary() {
        return "the BSD flags of PATH; +FLAG sets, -FLAG clears";
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (args.isEmpty()) {
            throw Failure.usage(this);
        }
        String path = args.get(0);
        Path file;
        try {
            file = Path.of(path);
        } catch (InvalidPathException e) {
            throw new Failure(path + ": " + e.getReason());
        }
        int flags = flagsOf(file, path);
        if (args.size() > 1) {
            int wanted = flags;
            for (String change : args.subList(1, args.size())) {
                Integer flag = change.length() > 1 ? NAMES.get(change.substring(1)) : null;
                if (flag == null || (change.charAt(0) != '+' && change.charAt(0) != '-')) {
                    throw new Failure("unknown change '" + change + "' (known: +/- " + String.join(" ",
                            new java.util.TreeSet<>(NAMES.keySet())) + ")");
                }
                wanted = change.charAt(0) == '+' ? wanted | flag : wanted & ~flag;
            }
            try {
                BsdFiles.setFlags(file, BsdFlag.fromBits(wanted));
            } catch (IOException e) {
                throw new Failure(Failure.of(path, e).getMessage() + ": cannot set flags " + Format.flags(wanted));
            }
            System.out.printf("  before   %s (0x%x)%n", Format.flags(flags), flags);
            flags = flagsOf(file, path);
        }
        System.out.printf("  flags    %s (0x%x)%n", Format.flags(flags), flags);
        return 0;
    }

    // The flags shown are those of what a final symbolic link names, as setting them follows it
    // too; a loop of links ends in an error.
    private static int flagsOf(Path file, String path) throws Failure {
        try {
            return BsdFlag.toBits(BsdFiles.status(file).flags());
        } catch (IOException e) {
            throw Failure.of(path, e);
        }
    }
}
