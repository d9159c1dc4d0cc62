// SPDX-License-Identifier: Apache-2.0
// The tour's stat command: every member of a path's full status, through the Java API.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.BsdFiles;
import com.quenlark.quintaver.BsdFlag;
import com.quenlark.quintaver.FileStatus;
import com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines;
import com.quenlark.util.macos.macosx.PasswdStructure;
import java.io.IOException;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.List;

/** {@code quintaver stat PATH}: every member of the file's status record. */
final class StatCommand implements Command {
    @Override
    public String name() {
        return "stat";
    }

    @Override
    public String usage() {
        return "PATH";
    }

    @Override
    public String summary() {
        return "the full status record of PATH (a final symbolic link itself)";
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (args.size() != 1) {
            throw Failure.usage(this);
        }
        String path = args.get(0);
        FileStatus st;
        try {
            st = BsdFiles.status(Path.of(path), LinkOption.NOFOLLOW_LINKS);
        } catch (InvalidPathException e) {
            throw new Failure(path + ": " + e.getReason());
        } catch (IOException e) {
            throw Failure.of(path, e);
        }
        print(path, st);
        return 0;
    }

    static void print(String path, FileStatus st) {
        int flags = BsdFlag.toBits(st.flags());
        System.out.println("  file     " + path);
        System.out.printf("  mode     %s (0%o)%n", Format.mode(st.mode()), st.mode());
        System.out.printf("  dev      0x%x   rdev 0x%x%n", st.device(), st.specialDevice());
        System.out.println("  ino      " + Long.toUnsignedString(st.inode()));
        System.out.println("  nlink    " + st.linkCount());
        System.out.println("  uid      " + Format.unsigned(st.uid()) + owner(st.uid()));
        System.out.println("  gid      " + Format.unsigned(st.gid()) + group(st.gid()));
        System.out.println("  size     " + st.size() + " bytes");
        System.out.println("  blocks   " + st.blocks() + " (512 bytes each)");
        System.out.println("  blksize  " + Format.unsigned(st.blockSize()));
        System.out.println("  atime    " + time(st.lastAccessTime()));
        System.out.println("  mtime    " + time(st.lastModifiedTime()));
        System.out.println("  ctime    " + time(st.lastStatusChangeTime()));
        System.out.println("  birth    " + st.birthTime().map(StatCommand::time).orElse("- (not kept by this file system)"));
        System.out.printf("  flags    %s (0x%x)%n", Format.flags(flags), flags);
    }

    private static String time(FileTime time) {
        return Format.time(time.toInstant());
    }

    private static String owner(int uid) {
        PasswdStructure pw = new PasswdStructure();
        return new MacOSXNativeFileRoutines().getpwuid(uid, pw) == 0 ? " (" + pw.pw_name + ")" : "";
    }

    private static String group(int gid) {
        String name = Groups.name(gid);
        return name != null ? " (" + name + ")" : "";
    }
}
