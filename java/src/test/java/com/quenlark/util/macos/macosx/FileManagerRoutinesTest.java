// SPDX-License-Identifier: Apache-2.0
// FSPathMakeRef, FSRefMakePath and FSpMakeFSRef through the natives: holder rules, image
// lengths, holders without the field, and a moved file found at its new path.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Privileges;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The three file-reference natives of {@link MacOSXNativeFileManagerRoutines}. */
class FileManagerRoutinesTest {
    private static final int FNF_ERR = -43;
    private static final int NSV_ERR = -35;
    private static final int PARAM_ERR = -50;

    private final MacOSXNativeFileManagerRoutines routines = new MacOSXNativeFileManagerRoutines();

    @TempDir
    Path dir;

    /** A holder of another class than FSRef: only the field's name and type count. */
    static class OtherRefHolder {
        byte[] refBytes;
    }

    private String file(String name) throws Exception {
        Path p = dir.resolve(name);
        Files.createDirectories(p.getParent());
        Files.writeString(p, "x");
        return p.toRealPath().toString();
    }

    @Test
    void successStoresANewArrayAndTheFlagChangesNothing() throws Exception {
        String path = file("plain");
        byte[] before = new byte[80];
        FSRef ref = new FSRef();
        ref.refBytes = before;
        assertEquals(0, routines.FSPathMakeRef(path, ref, true));
        assertNotSame(before, ref.refBytes);
        assertEquals(80, ref.refBytes.length);
        assertArrayEquals(new byte[80], before);

        OtherRefHolder other = new OtherRefHolder(); // null field: filled the same way
        assertEquals(0, routines.FSPathMakeRef(path, other, false));
        assertArrayEquals(ref.refBytes, other.refBytes);
        assertEquals(path, routines.FSRefMakePath(other));
    }

    @Test
    void missingPathLeavesTheHolderAlone() {
        FSRef ref = new FSRef();
        byte[] before = new byte[80];
        ref.refBytes = before;
        assertEquals(FNF_ERR, routines.FSPathMakeRef(dir.resolve("missing").toString(), ref, false));
        assertSame(before, ref.refBytes);
        assertEquals(PARAM_ERR, routines.FSPathMakeRef(null, ref, false));
        assertSame(before, ref.refBytes);
    }

    @Test
    void wrongImageLengthsAndMissingFieldsGiveTheFailureValueAndTouchNothing() throws Exception {
        FSRef good = new FSRef();
        assertEquals(0, routines.FSPathMakeRef(file("f"), good, false));
        for (int length : new int[] {0, 79, 81}) {
            FSRef ref = new FSRef();
            ref.refBytes = java.util.Arrays.copyOf(good.refBytes, length);
            assertNull(routines.FSRefMakePath(ref), "length " + length);
        }
        for (int length : new int[] {0, 69, 71}) {
            FSSpec fileSpec = new FSSpec();
            fileSpec.fsSpecBytes = new byte[length];
            FSRef out = new FSRef();
            byte[] before = new byte[80];
            out.refBytes = before;
            assertEquals(-1, routines.FSpMakeFSRef(fileSpec, out), "length " + length);
            assertSame(before, out.refBytes);
        }

        // Null holders and fields, and classes without the field: no exception comes through.
        assertNull(routines.FSRefMakePath(new FSRef()));
        assertNull(routines.FSRefMakePath(new Object()));
        assertNull(routines.FSRefMakePath(null));
        assertEquals(-1, routines.FSpMakeFSRef(new FSSpec(), good));
        assertEquals(-1, routines.FSpMakeFSRef(new Object(), good));
        assertEquals(PARAM_ERR, routines.FSPathMakeRef(file("g"), new Object(), false));
        FSSpec fileSpec = new FSSpec();
        fileSpec.fsSpecBytes = new byte[70];
        assertEquals(PARAM_ERR, routines.FSpMakeFSRef(fileSpec, new Object()));
        assertEquals(PARAM_ERR, routines.FSpMakeFSRef(fileSpec, null));
    }

    @Test
    void fsSpecImageIsReadAloneAndAnUnknownVolumeIsReported() {
        FSSpec fileSpec = new FSSpec();
        fileSpec.fsSpecBytes = ByteBuffer.allocate(70).order(ByteOrder.nativeOrder())
                .putShort((short) -32000).putInt(2).put((byte) 1).put((byte) 'x').array();
        fileSpec.vRefNum = -1; // mirror fields are never read
        fileSpec.parID = 2;
        fileSpec.name = "anything";
        FSRef out = new FSRef();
        assertEquals(NSV_ERR, routines.FSpMakeFSRef(fileSpec, out));
        assertNull(out.refBytes);
    }

    @Test
    void movedFileIsFoundAtItsNewPathWithTextBeyondAscii() throws Exception {
        String from = file("a/caf\u00e9 \ud834\udd1e");
        FSRef ref = new FSRef();
        assertEquals(0, routines.FSPathMakeRef(from, ref, false));
        assertEquals(from, routines.FSRefMakePath(ref));
        Path to = dir.resolve("b/moved \u00e9");
        Files.createDirectories(to.getParent());
        Files.move(Path.of(from), to);
        assertEquals(to.toRealPath().toString(), routines.FSRefMakePath(ref));
        Files.delete(to);
        assertNull(routines.FSRefMakePath(ref));
    }

    @Test
    void movedFileIsFoundWithoutTheHandleCapability() throws Exception {
        assumeTrue(Privileges.isRoot(), "needs root: a child that drops to user 65534");
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxrwxrwx"));
        Path a = Files.createDirectories(dir.resolve("a"));
        Path b = Files.createDirectories(dir.resolve("b"));
        for (Path p : new Path[] {a, b}) {
            Files.setPosixFilePermissions(p, PosixFilePermissions.fromString("rwxrwxrwx"));
        }
        String from = file("a/file");
        Files.setPosixFilePermissions(Path.of(from), PosixFilePermissions.fromString("rw-rw-rw-"));
        String to = b.toRealPath() + "/moved";
        ChildJvm.Result r = ChildJvm.run(FileManagerChild.class, "65534", from, to);
        assertTrue(r.output().contains("path=" + to + "\n"), r.output());
    }
}
