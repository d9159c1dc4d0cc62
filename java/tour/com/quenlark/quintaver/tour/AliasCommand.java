// SPDX-License-Identifier: Apache-2.0
// The tour's alias command: alias records made into files, resolved and read back.
package com.quenlark.quintaver.tour;

import com.quenlark.util.macos.macosx.AliasRecord;
import com.quenlark.util.macos.macosx.FSRef;
import com.quenlark.util.macos.macosx.MacOSXNativeAliasManagerRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeFileManagerRoutines;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * {@code quintaver alias make PATH FILE.alias | resolve [--mount] FILE.alias | info FILE.alias}:
 * an alias record of a file saved to FILE.alias, the file's path now (the record file rewritten
 * when the record changed; with --mount the disk arbitration daemon mounts the volume when it is
 * not mounted), and the record's information strings.
 */
final class AliasCommand implements Command {
    private final MacOSXNativeAliasManagerRoutines aliases = new MacOSXNativeAliasManagerRoutines();
    private final MacOSXNativeFileManagerRoutines files = new MacOSXNativeFileManagerRoutines();

    @Override
    public String name() {
        return "alias";
    }

    @Override
    public String usage() {
        return "make PATH FILE.alias | resolve [--mount] FILE.alias | info FILE.alias";
    }

    @Override
    public String summary() {
        return "alias records that find a file again after it moved";
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (args.size() == 3 && args.get(0).equals("make")) {
            return make(args.get(1), Path.of(args.get(2)));
        }
        if (args.size() == 2 && args.get(0).equals("resolve")) {
            return resolve(Path.of(args.get(1)), 0);
        }
        if (args.size() == 3 && args.get(0).equals("resolve") && args.get(1).equals("--mount")) {
            return resolve(Path.of(args.get(2)), MacOSXNativeAliasManagerRoutines.kARMMountVol
                                                         | MacOSXNativeAliasManagerRoutines.kARMNoUI);
        }
        if (args.size() == 2 && args.get(0).equals("info")) {
            return info(Path.of(args.get(1)));
        }
        throw Failure.usage(this);
    }

    private int make(String path, Path aliasFile) throws Failure {
        FSRef target = new FSRef();
        int status = files.FSPathMakeRef(path, target, false);
        if (status != 0) {
            throw new Failure(path + ": no reference (status " + status + ")");
        }
        AliasRecord alias = new AliasRecord();
        status = aliases.FSNewAlias(null, target, alias);
        if (status != 0) {
            throw new Failure(path + ": no alias (status " + status + ")");
        }
        write(aliasFile, alias.aliasBytes);
        System.out.println(aliasFile + ": " + alias.aliasBytes.length + " bytes");
        return 0;
    }

    private int resolve(Path aliasFile, int mountFlags) throws Failure {
        AliasRecord alias = read(aliasFile);
        FSRef target = new FSRef();
        int status = aliases.FSResolveAliasWithMountFlags(null, alias, target, mountFlags);
        if (status < 0) {
            throw new Failure(aliasFile + ": not resolved (status " + status + ")");
        }
        System.out.println(files.FSRefMakePath(target));
        if (status == 1) {
            write(aliasFile, alias.aliasBytes);
            System.out.println("(the record was updated)");
        }
        return 0;
    }

    private int info(Path aliasFile) throws Failure {
        AliasRecord alias = read(aliasFile);
        String volume = aliases.GetAliasInfo(alias, MacOSXNativeAliasManagerRoutines.asiVolumeName);
        if (volume == null) {
            throw new Failure(aliasFile + ": not an alias record");
        }
        System.out.println("volume: " + volume);
        System.out.println("name:   " + aliases.GetAliasInfo(
                                            alias, MacOSXNativeAliasManagerRoutines.asiAliasName));
        for (int level = MacOSXNativeAliasManagerRoutines.asiParentName;; level++) {
            String parent = aliases.GetAliasInfo(alias, level);
            if (parent == null || parent.isEmpty()) {
                break;
            }
            System.out.println("parent " + level + ": " + parent);
        }
        return 0;
    }

    private static AliasRecord read(Path aliasFile) throws Failure {
        AliasRecord alias = new AliasRecord();
        try {
            alias.aliasBytes = Files.readAllBytes(aliasFile);
        } catch (IOException e) {
            throw new Failure(aliasFile + ": " + e.getMessage());
        }
        return alias;
    }

    private static void write(Path aliasFile, byte[] bytes) throws Failure {
        try {
            Files.write(aliasFile, bytes);
        } catch (IOException e) {
            throw new Failure(aliasFile + ": " + e.getMessage());
        }
    }
}
