// SPDX-License-Identifier: Apache-2.0
// Strings from Java reach the platform as real UTF-8 through every native that takes a path,
// name or key; a string the platform cannot be given is refused with the native's failure value.
package com.quenlark.util.macos.macosx;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.Privileges;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Names beyond U+FFFF made by java.nio are found by the natives and names the natives make are
 * found by java.nio; a string with a NUL or an unpaired surrogate never reaches the system (the
 * VM's own encoding would send a NUL as C0 80 and each surrogate as three bytes of its own).
 */
class PlatformStringsTest {
    private static final int EINVAL = 22;
    private static final int ENAMETOOLONG = 63;
    /** U+1F600, beyond U+FFFF, beside characters that were always right. */
    private static final String NAME = "\uD83D\uDE00-caf\u00e9-\u6587";
    /** Strings no file name can hold as they are. */
    private static final List<String> UNUSABLE = List.of("a\u0000b", "a\uD83D", "a\uDE00b");

    private final MacOSXNativeFileRoutines routines = new MacOSXNativeFileRoutines();
    private final MacOSXNativeRegistryRoutines io = new MacOSXNativeRegistryRoutines();

    @TempDir
    Path dir;

    private String in(String name) {
        return dir.resolve(name).toString();
    }

    private static String escaped(String s) {
        StringBuilder out = new StringBuilder();
        s.chars().forEach(c -> out.append(c < 0x20 || c > 0x7e ? String.format("\\u%04x", c) : (char) c));
        return out.toString();
    }

    private StatStructure lstat(String path) {
        StatStructure st = new StatStructure();
        assertEquals(0, routines.lstat(path, st), path);
        return st;
    }

    @Test
    void everyPathNativeFindsANameMadeByJavaNio() throws Exception {
        Path file = Files.writeString(dir.resolve(NAME), "x");
        String f = file.toString();

        assertEquals(((Long) Files.getAttribute(file, "unix:ino")).intValue(), lstat(f).st_ino);
        assertEquals(0, routines.chmod(f, 0604));
        assertEquals("rw----r--", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)));
        assertEquals(0, routines.utimes(f, 1_000_000_000, 0, 1_200_000_000, 0));
        assertEquals(FileTime.fromMillis(1_200_000_000_000L), Files.getLastModifiedTime(file));
        assertEquals(0, routines.chown(f, -1, -1));
        if (routines.chflags(Files.writeString(dir.resolve("plain"), "").toString(), 0) == 0) {
            assertEquals(0, routines.chflags(f, BsdFlags.UF_NODUMP));
            assertEquals(BsdFlags.UF_NODUMP, lstat(f).st_flags);
        } else {
            System.out.println("chflags not checked: no inode flags under " + dir);
        }

        byte[] info = new byte[AttributeList.FINDER_INFO_LENGTH];
        info[0] = 'T';
        assertEquals(0, routines.setattrlist(f, info, AttributeList.ATTR_CMN_FNDRINFO, 0, 0, 0, 0, 0));
        byte[] reply = new byte[4 + info.length];
        assertEquals(0, routines.getattrlist(f, reply, AttributeList.ATTR_CMN_FNDRINFO, 0, 0, 0, 0, 0));
        assertEquals('T', reply[4]);
        assertEquals(0, routines.statfs(f, new byte[StatfsRecord.SIZE]));

        String linked = in(NAME + "-link");
        assertEquals(0, routines.link(f, linked));
        assertTrue(Files.isSameFile(file, Path.of(linked)));
        String moved = in("moved-" + NAME);
        assertEquals(0, routines.rename(linked, moved));
        assertTrue(Files.isSameFile(file, Path.of(moved)));
        assertFalse(Files.exists(Path.of(linked), LinkOption.NOFOLLOW_LINKS));
    }

    @Test
    void aTmpfsMountsOnADirectoryMadeByJavaNio() throws Exception {
        assumeTrue(Privileges.isRoot(), "needs root: mounting a tmpfs");
        String point = Files.createDirectory(dir.resolve(NAME)).toString();
        assertEquals(0, routines.mount("tmpfs", point, 0, null));
        try {
            String table = new String(Files.readAllBytes(Path.of("/proc/self/mountinfo")), UTF_8);
            assertTrue(table.contains(" " + point + " "), table);
        } finally {
            Command.check("umount", point);
        }
    }

    @Test
    void linkTextRoundTripsWithJavaNio() throws Exception {
        String text = "../" + NAME + "/x";
        Path ours = dir.resolve("ours-" + NAME);
        assertEquals(0, routines.symlink(text, ours.toString()));
        assertEquals(text, Files.readSymbolicLink(ours).toString());
        assertEquals(text, routines.readlink(ours.toString()));

        Path theirs = Files.createSymbolicLink(dir.resolve("theirs-" + NAME), Path.of(text));
        assertEquals(text, routines.readlink(theirs.toString()));

        String longText = ("d" + NAME + "/").repeat(60); // 960 bytes
        Path longLink = dir.resolve("long");
        assertEquals(0, routines.symlink(longText, longLink.toString()));
        assertEquals(longText, Files.readSymbolicLink(longLink).toString());
    }

    private record Native(String name, Object refused, Function<String, Object> call) {}

    @Test
    void aStringThePlatformCannotTakeIsRefusedWithEachNativesFailureValue() throws Exception {
        // What the old encodings would have reached: a\xC0\x80b (the VM's form of a\u0000b), a
        // link to the file a (the text cut at its NUL).
        Files.writeString(dir.resolve("a"), "x");
        Files.setPosixFilePermissions(dir.resolve("a"), PosixFilePermissions.fromString("rw-r--r--"));
        Command.check("bash", "-c", "ln -s a \"$0/$(printf 'a\\xc0\\x80b')\"", dir.toString());
        Files.createDirectory(dir.resolve("mnt"));
        String made = in("made");
        String a = in("a");
        byte[] info = new byte[AttributeList.FINDER_INFO_LENGTH];
        List<Native> natives = List.of(
                new Native("lstat", EINVAL, p -> routines.lstat(p, new StatStructure())),
                new Native("link from", EINVAL, p -> routines.link(p, made)),
                new Native("link to", EINVAL, p -> routines.link(a, p)),
                new Native("symlink text", EINVAL, p -> routines.symlink(p, made)),
                new Native("symlink at", EINVAL, p -> routines.symlink("a", p)),
                new Native("readlink", null, p -> routines.readlink(p)),
                new Native("utimes", -1, p -> routines.utimes(p, 0, 0, 0, 0)),
                new Native("chmod", -1, p -> routines.chmod(p, 0)),
                new Native("chown", -1, p -> routines.chown(p, -1, -1)),
                new Native("chflags", -1, p -> routines.chflags(p, BsdFlags.UF_NODUMP)),
                new Native("getattrlist", EINVAL,
                        p -> routines.getattrlist(p, new byte[64], AttributeList.ATTR_CMN_FNDRINFO, 0, 0, 0, 0, 0)),
                new Native("setattrlist", EINVAL,
                        p -> routines.setattrlist(p, info, AttributeList.ATTR_CMN_FNDRINFO, 0, 0, 0, 0, 0)),
                new Native("statfs", EINVAL, p -> routines.statfs(p, new byte[StatfsRecord.SIZE])),
                new Native("mount at", EINVAL, p -> routines.mount("tmpfs", p, 0, null)),
                new Native("mount type", EINVAL, p -> routines.mount(p, in("mnt"), 0, null)),
                new Native("rename to", EINVAL, p -> routines.rename(a, p)),
                new Native("rename from", EINVAL, p -> routines.rename(p, made)));
        for (String unusable : UNUSABLE) {
            for (Native n : natives) {
                assertEquals(n.refused(), n.call().apply(dir + "/" + unusable), n.name() + " " + escaped(unusable));
            }
        }
        // A string beyond any path is turned away before it is copied, as the system would.
        String huge = dir + "/" + NAME.repeat(20_000);
        assertEquals(ENAMETOOLONG, routines.lstat(huge, new StatStructure()));
        assertEquals(ENAMETOOLONG, routines.symlink(huge, made));
        assertEquals(-1, routines.chmod(huge, 0));

        // Cut at the NUL, these would name root.
        for (String name : List.of("root\u0000", "root\u0000x", "root\uD800")) {
            assertEquals(-1, routines.getpwnam(name, new PasswdStructure()), "getpwnam " + escaped(name));
        }

        assertEquals("rw-r--r--", PosixFilePermissions.toString(Files.getPosixFilePermissions(dir.resolve("a"))));
        assertFalse(Files.exists(Path.of(made), LinkOption.NOFOLLOW_LINKS));
        assertTrue(Files.exists(Path.of(a)));
        assertEquals(List.of(), Files.readAllLines(Path.of("/proc/self/mountinfo")).stream()
                .filter(line -> line.contains(dir.toString())).toList());
    }

    @Test
    void registryNamesAndKeysBeyondUffffMatch() {
        int master = io.getMasterPort();
        try {
            String bsdName = "disk" + NAME;
            int matching = io.IOBSDNameMatching(master, bsdName);
            assertNotEquals(0, matching);
            assertEquals(bsdName, io.CFStringGetValue(io.CFDictionaryGetValueIfPresent(matching, "BSD Name")));
            io.CFRelease(matching);

            String key = "key-" + NAME;
            int dictionary = SecondLibrary.createDictionary(key, "value");
            assertEquals("value", io.CFStringGetValue(io.CFDictionaryGetValueIfPresent(dictionary, key)));
            for (String unusable : List.of(key + "\u0000", "key-\uD83D")) {
                assertEquals(0, io.CFDictionaryGetValueIfPresent(dictionary, unusable), escaped(unusable));
            }
            io.CFRelease(dictionary);

            // Cut at the NUL, these would name the service plane and the first disk.
            int root = io.IORegistryGetRootEntry(master);
            int child = io.IORegistryEntryGetChildEntry(root, "IOService");
            assertNotEquals(0, child);
            for (String unusable : List.of("IOService\u0000", "IOService\u0000x", "IOService\uDE00")) {
                assertEquals(0, io.IORegistryEntryGetChildEntry(root, unusable), escaped(unusable));
                assertEquals(0, io.IORegistryEntryGetChildIterator(root, unusable), escaped(unusable));
                assertEquals(0, io.IORegistryEntryGetParentEntry(child, unusable), escaped(unusable));
                assertEquals(0, io.IORegistryEntryGetParentIterator(child, unusable), escaped(unusable));
            }
            for (String unusable : List.of("sda\u0000", "sda\uD83D")) {
                assertEquals(0, io.IOBSDNameMatching(master, unusable), escaped(unusable));
            }
            io.IOObjectRelease(child);
            io.IOObjectRelease(root);
        } finally {
            io.mach_port_deallocate(master);
        }
    }
}
