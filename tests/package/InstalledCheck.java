// SPDX-License-Identifier: Apache-2.0
// The installed package's check, run by check-installed with the installed quintaver.jar as its
// only class path and an empty environment: the natives load and answer.
import com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeRegistryRoutines;
import com.quenlark.util.macos.macosx.QuintaverLibrary;
import com.quenlark.util.macos.macosx.StatStructure;
import com.quenlark.util.macos.macosx.StatfsRecord;

/** Lists the mounts, looks up the registry root and reads lstat of /; exits 1 on any failure. */
public final class InstalledCheck {
    public static void main(String[] args) {
        MacOSXNativeFileRoutines files = new MacOSXNativeFileRoutines();
        System.out.println("library: " + QuintaverLibrary.location());

        int count = files.getfsstat(null, StatfsRecord.MNT_NOWAIT);
        byte[] records = new byte[Math.max(count + 4, 1) * StatfsRecord.SIZE];
        int written = files.getfsstat(records, StatfsRecord.MNT_NOWAIT);
        if (count <= 0 || written <= 0) {
            fail("getfsstat gave " + count + ", then " + written);
        }
        boolean root = false;
        for (int i = 0; i < written; i++) {
            StatfsRecord r = StatfsRecord.parse(records, i * StatfsRecord.SIZE);
            System.out.println("mount: " + r.mntonname + " " + r.fstypename);
            root |= r.mntonname.equals("/");
        }
        if (!root) {
            fail("no mount on / among " + written);
        }

        MacOSXNativeRegistryRoutines registry = new MacOSXNativeRegistryRoutines();
        int master = registry.getMasterPort();
        int rootEntry = registry.IORegistryGetRootEntry(master);
        String name = rootEntry == 0 ? null : registry.IORegistryEntryGetName(rootEntry);
        System.out.println("registry root: " + name);
        if (!"Root".equals(name)) {
            fail("the registry root is " + name);
        }
        registry.IOObjectRelease(rootEntry);

        StatStructure status = new StatStructure();
        int result = files.lstat("/", status);
        System.out.printf("lstat /: %d, mode %o, inode %d%n", result, status.st_mode, status.st_ino);
        if (result != 0 || (status.st_mode & StatStructure.S_IFMT) != StatStructure.S_IFDIR) {
            fail("lstat of / gave " + result + ", mode " + Integer.toOctalString(status.st_mode));
        }
        System.out.println("installed check: ok");
    }

    private static void fail(String why) {
        System.out.println("installed check: " + why);
        System.exit(1);
    }
}
