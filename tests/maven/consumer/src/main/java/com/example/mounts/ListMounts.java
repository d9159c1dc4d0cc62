// SPDX-License-Identifier: Apache-2.0
// The consumer's program: what an application built with Maven against quintaver.jar alone
// does first. It lists the mounts (getfsstat) and reads lstat of / through the jar's natives.
package com.example.mounts;

import com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines;
import com.quenlark.util.macos.macosx.QuintaverLibrary;
import com.quenlark.util.macos.macosx.StatStructure;
import com.quenlark.util.macos.macosx.StatfsRecord;

/** Prints the mounts and the status of /; exits 1 when either is missing or wrong. */
public final class ListMounts {
    private ListMounts() {}

    public static void main(String[] args) {
        System.out.println("class path: " + System.getProperty("java.class.path"));
        MacOSXNativeFileRoutines files = new MacOSXNativeFileRoutines();
        System.out.println("library: " + QuintaverLibrary.location());
        int count = files.getfsstat(null, StatfsRecord.MNT_NOWAIT);
        if (count <= 0) {
            fail("getfsstat counted " + count + " mounts");
        }
        // Room for mounts made between the count and the listing.
        byte[] records = new byte[(count + 4) * StatfsRecord.SIZE];
        int written = files.getfsstat(records, StatfsRecord.MNT_NOWAIT);
        if (written <= 0) {
            fail("getfsstat listed " + written + " mounts");
        }
        boolean root = false;
        for (int i = 0; i < written; i++) {
            StatfsRecord mount = StatfsRecord.parse(records, i * StatfsRecord.SIZE);
            System.out.println("mount: " + mount.mntonname + " " + mount.fstypename + " " +
                               mount.mntfromname);
            root |= mount.mntonname.equals("/");
        }
        if (!root) {
            fail("no mount on / among " + written);
        }

        StatStructure status = new StatStructure();
        int result = files.lstat("/", status);
        System.out.printf("lstat /: %d, mode %o, inode %d, links %d%n", result, status.st_mode,
                          status.st_ino, status.st_nlink);
        if (result != 0 || (status.st_mode & StatStructure.S_IFMT) != StatStructure.S_IFDIR) {
            fail("lstat of / gave " + result + ", mode " + Integer.toOctalString(status.st_mode));
        }
        System.out.println("consumer: ok");
    }

    private static void fail(String why) {
        System.out.println("consumer: " + why);
        System.exit(1);
    }
}
