// SPDX-License-Identifier: Apache-2.0
// The file natives' error numbers in the Mac's numbering (ELOOP, ENAMETOOLONG, ENOTEMPTY,
// ENOTSUP), and the names Errno gives them.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Error numbers arrive in the Mac's numbering, where it differs from Linux's, both from the
 * natives that go through the platform's calls (lstat, getattrlist, setattrlist, statfs) and
 * from those that call the system directly (link, symlink, rename).
 */
class ErrorNumbersTest {
    private static final int ENOTSUP = 45; // 95 on Linux
    private static final int ELOOP = 62; // 40 on Linux
    private static final int ENAMETOOLONG = 63; // 36 on Linux
    private static final int ENOTEMPTY = 66; // 39 on Linux

    private final MacOSXNativeFileRoutines routines = new MacOSXNativeFileRoutines();

    @TempDir
    Path dir;

    @Test
    void aLoopOfLinksIsEloop() throws Exception {
        Files.createSymbolicLink(dir.resolve("a"), Path.of("b"));
        Files.createSymbolicLink(dir.resolve("b"), Path.of("a"));
        String through = dir.resolve("a/x").toString();
        String other = dir.resolve("other").toString();
        Files.writeString(Path.of(other), "x");

        assertEquals(ELOOP, routines.lstat(through, new StatStructure()), "lstat");
        assertEquals(ELOOP, routines.getattrlist(dir.resolve("a").toString(), new byte[64],
                AttributeList.ATTR_CMN_NAME, 0, 0, 0, 0, 0), "getattrlist following the link");
        assertEquals(ELOOP, routines.statfs(through, new byte[StatfsRecord.SIZE]), "statfs");
        assertEquals(ELOOP, routines.link(other, through), "link");
        assertEquals(ELOOP, routines.symlink("x", through), "symlink");
        assertEquals(ELOOP, routines.rename(through, other), "rename");
    }

    @Test
    void aNameLongerThanTheSystemTakesIsEnametoolong() throws Exception {
        String longName = dir.resolve("n".repeat(300)).toString();
        String file = Files.writeString(dir.resolve("file"), "x").toString();

        assertEquals(ENAMETOOLONG, routines.lstat(longName, new StatStructure()), "lstat");
        assertEquals(ENAMETOOLONG, routines.setattrlist(longName, new byte[4],
                AttributeList.ATTR_CMN_FLAGS, 0, 0, 0, 0, 0), "setattrlist");
        assertEquals(ENAMETOOLONG, routines.symlink("x", longName), "symlink");
        assertEquals(ENAMETOOLONG, routines.link(file, longName), "link");
        assertEquals(ENAMETOOLONG, routines.rename(file, longName), "rename");
        assertTrue(Files.exists(Path.of(file)), "the source stays where it was");
    }

    @Test
    void renamingOntoADirectoryThatHoldsSomethingIsEnotempty() throws Exception {
        Path source = Files.createDirectory(dir.resolve("source"));
        Path target = Files.createDirectory(dir.resolve("target"));
        Files.writeString(target.resolve("kept"), "x");
        assertEquals(ENOTEMPTY, routines.rename(source.toString(), target.toString()));
        assertTrue(Files.exists(target.resolve("kept")));
        assertTrue(Files.isDirectory(source));
    }

    @Test
    void aFlagLinuxCannotKeepIsEnotsup() throws Exception {
        String file = Files.writeString(dir.resolve("file"), "x").toString();
        byte[] flags = ByteBuffer.allocate(4).order(ByteOrder.nativeOrder())
                .putInt(BsdFlags.UF_HIDDEN).array();
        assertEquals(ENOTSUP, routines.setattrlist(file, flags, AttributeList.ATTR_CMN_FLAGS,
                0, 0, 0, 0, 0));
    }

    @Test
    void namesFollowTheMacNumbering() {
        assertEquals("ENOENT (2)", Errno.describe(2));
        assertEquals("EDEADLK", Errno.name(11));
        assertEquals("EAGAIN", Errno.name(35));
        assertEquals("ELOOP", Errno.name(ELOOP));
        assertEquals("ENOTEMPTY", Errno.name(ENOTEMPTY));
        assertEquals("EOPNOTSUPP", Errno.name(102));
        assertEquals("EQFULL", Errno.name(106));
        assertNull(Errno.name(0));
        assertNull(Errno.name(107));
        assertEquals("error 107", Errno.describe(107));
        assertEquals("error -1", Errno.describe(-1));
    }
}
