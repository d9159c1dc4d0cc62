// SPDX-License-Identifier: Apache-2.0
// The cross-built natives' check: run by check-jar-natives in a JVM of the natives' architecture
// (under qemu) with quintaver.jar and this class alone on its class path, so the natives come
// from the jar. Each answer is compared with what the JVM itself sees.
import com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeRegistryRoutines;
import com.quenlark.util.macos.macosx.QuintaverLibrary;
import com.quenlark.util.macos.macosx.StatStructure;
import com.quenlark.util.macos.macosx.StatfsRecord;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;

/**
 * Reads lstat of / and of a file with a wide name, the mount table and the registry root's name,
 * and sends strings through CoreFoundation and back; prints "natives check: ok", or exits 1
 * naming the first failure.
 */
public final class NativesCheck {
    /**
     * Strings that must come back unchanged through a CFString, which holds UTF-16 units as they
     * are: characters past ASCII, surrogate pairs, an embedded NUL, unpaired surrogates.
     */
    private static final String[] ROUND_TRIPS = {
        "", "Volume One", "Grüße, ça va?", "日本語のファイル名", "\uD83D\uDCBE disk \uD83D\uDE00",
        "\u007F\u0080\u07FF\u0800\uFFFD", "a\u0000b", "\uD800", "x\uDC00y",
    };
    /** A file name whose UTF-8 has sequences of two, three and four bytes (high bits set). */
    private static final String WIDE_NAME = "grüße-日本-\uD83D\uDE00-";

    public static void main(String[] args) throws IOException {
        System.out.println("os.arch: " + System.getProperty("os.arch"));
        checkLstat();
        System.out.println("library: " + QuintaverLibrary.location());
        checkMounts();
        checkRegistryAndStrings();
        System.out.println("natives check: ok");
    }

    /** lstat of / and of a file with a wide name, against the JVM's own view of them. */
    private static void checkLstat() throws IOException {
        checkLstat(Path.of("/"), StatStructure.S_IFDIR);
        Path file = Files.createTempFile(WIDE_NAME, ".check");
        try {
            Files.write(file, new byte[1234]);
            checkLstat(file, StatStructure.S_IFREG);
        } finally {
            Files.delete(file);
        }
    }

    private static void checkLstat(Path path, int type) throws IOException {
        StatStructure status = new StatStructure();
        int result = new MacOSXNativeFileRoutines().lstat(path.toString(), status);
        System.out.printf("lstat %s: %d, mode %o, inode %d, uid %d, size %d%n", path, result,
                status.st_mode, status.st_ino, status.st_uid, status.st_size);
        long inode = (Long) Files.getAttribute(path, "unix:ino", LinkOption.NOFOLLOW_LINKS);
        int uid = (Integer) Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        long size = Files.size(path);
        if (result != 0 || (status.st_mode & StatStructure.S_IFMT) != type
                || status.st_ino != (int) inode || status.st_uid != uid || status.st_size != size) {
            fail("lstat of " + path + " gave " + result + ", mode "
                    + Integer.toOctalString(status.st_mode) + ", inode " + status.st_ino + ", uid "
                    + status.st_uid + ", size " + status.st_size + "; the JVM sees inode " + inode
                    + ", uid " + uid + ", size " + size);
        }
    }

    /**
     * The mount table through getfsstat, and the counts of / through statfs against the JVM's.
     * getfsstat's counts are not checked: qemu's user-mode statx reports a mount id of zero, so
     * getfsstat, which counts a mount only through a descriptor on that very mount, leaves them
     * zero there; statfs takes the counts of its descriptor whatever mount it is on.
     */
    private static void checkMounts() throws IOException {
        MacOSXNativeFileRoutines files = new MacOSXNativeFileRoutines();
        int count = files.getfsstat(null, StatfsRecord.MNT_NOWAIT);
        byte[] records = new byte[Math.max(count + 4, 1) * StatfsRecord.SIZE];
        int written = files.getfsstat(records, StatfsRecord.MNT_NOWAIT);
        if (count <= 0 || written <= 0) {
            fail("getfsstat gave " + count + ", then " + written);
        }
        StatfsRecord listed = null;
        for (int i = 0; i < written; i++) {
            StatfsRecord r = StatfsRecord.parse(records, i * StatfsRecord.SIZE);
            if (r.mntonname.equals("/")) {
                listed = r;
            }
        }
        if (listed == null) {
            fail("no mount on / among " + written);
        }
        System.out.printf("getfsstat: %d mounts, / is %s from %s%n", written, listed.fstypename,
                listed.mntfromname);

        byte[] record = new byte[StatfsRecord.SIZE];
        int result = files.statfs("/", record);
        StatfsRecord root = StatfsRecord.parse(record, 0);
        long total = Files.getFileStore(Path.of("/")).getTotalSpace();
        System.out.printf("statfs /: %d, %s on %s, %d blocks of %d bytes; the JVM sees %d bytes%n",
                result, root.fstypename, root.mntonname, root.blocks, root.bsize, total);
        if (result != 0 || !root.mntonname.equals("/")
                || !root.fstypename.equals(listed.fstypename)
                || Math.abs(root.totalBytes() - total) >= root.bsize) {
            fail("statfs of / gave " + result + ", " + root.fstypename + " on " + root.mntonname
                    + ", " + root.totalBytes() + " bytes");
        }
    }

    private static void checkRegistryAndStrings() {
        MacOSXNativeRegistryRoutines registry = new MacOSXNativeRegistryRoutines();
        int master = registry.getMasterPort();
        int rootEntry = registry.IORegistryGetRootEntry(master);
        String name = rootEntry == 0 ? null : registry.IORegistryEntryGetName(rootEntry);
        System.out.println("registry root: " + name);
        if (!"Root".equals(name)) {
            fail("the registry root is " + name);
        }
        registry.IOObjectRelease(rootEntry);
        registry.mach_port_deallocate(master);

        for (String value : ROUND_TRIPS) {
            int string = registry.CFStringCreate(value);
            String back = string == 0 ? null : registry.CFStringGetValue(string);
            if (string == 0 || registry.CFGetTypeID(string) != registry.CFStringGetTypeID()
                    || !value.equals(back)) {
                fail("CFString round trip of " + escape(value) + " gave handle " + string + ", "
                        + (back == null ? "null" : escape(back)));
            }
            registry.CFRelease(string);
        }
        System.out.println("CFString: " + ROUND_TRIPS.length + " round trips");
    }

    private static String escape(String value) {
        StringBuilder out = new StringBuilder("\"");
        value.chars().forEach(c -> out.append(c < 0x20 || c > 0x7E
                ? String.format("\\u%04X", c) : String.valueOf((char) c)));
        return out.append('"').toString();
    }

    private static void fail(String why) {
        System.out.println("natives check: " + why);
        System.exit(1);
    }
}
