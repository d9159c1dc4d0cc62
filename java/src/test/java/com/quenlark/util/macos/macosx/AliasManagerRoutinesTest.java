// SPDX-License-Identifier: Apache-2.0
// FSNewAlias, FSResolveAliasWithMountFlags and GetAliasInfo through the natives: a moved file
// found with its record rewritten in the same array, short images, and the holder rules.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The alias natives of {@link MacOSXNativeAliasManagerRoutines}. */
class AliasManagerRoutinesTest {
    private static final int FNF_ERR = -43;
    private static final int PARAM_ERR = -50;

    private final MacOSXNativeAliasManagerRoutines aliases = new MacOSXNativeAliasManagerRoutines();
    private final MacOSXNativeFileManagerRoutines files = new MacOSXNativeFileManagerRoutines();

    @TempDir Path dir;

    /** Holders of other classes: only the fields' names and types count. */
    static class OtherAliasHolder {
        byte[] aliasBytes;
    }

    static class NoFieldHolder {
        int aliasBytes;
        int refBytes;
    }

    private FSRef refOf(Path path) {
        FSRef ref = new FSRef();
        assertEquals(0, files.FSPathMakeRef(path.toString(), ref, false));
        return ref;
    }

    private AliasRecord aliasOf(Path path) {
        AliasRecord alias = new AliasRecord();
        assertEquals(0, aliases.FSNewAlias(null, refOf(path), alias));
        return alias;
    }

    private static int aliasSize(byte[] image) {
        return ByteBuffer.wrap(image, 4, 2).order(ByteOrder.nativeOrder()).getShort() & 0xffff;
    }

    private Path file(String name) throws Exception {
        Path p = dir.resolve(name);
        Files.createDirectories(p.getParent());
        Files.writeString(p, "x");
        return p.toRealPath();
    }

    @Test
    void movedFileIsFoundAndTheRecordRewrittenInTheSameArray() throws Exception {
        Path original = file("a/original");
        AliasRecord alias = aliasOf(original);
        assertEquals(alias.aliasBytes.length, aliasSize(alias.aliasBytes));
        assertEquals("original",
                     aliases.GetAliasInfo(alias, MacOSXNativeAliasManagerRoutines.asiAliasName));
        assertEquals("a",
                     aliases.GetAliasInfo(alias, MacOSXNativeAliasManagerRoutines.asiParentName));

        Path moved = dir.resolve("b/c/renamé");
        Files.createDirectories(moved.getParent());
        Files.move(original, moved);
        byte[] array = alias.aliasBytes;
        byte[] before = array.clone();
        FSRef found = new FSRef();
        assertEquals(1, aliases.FSResolveAliasWithMountFlags(null, alias, found, 0));
        assertSame(array, alias.aliasBytes);
        assertEquals(before.length, array.length);
        assertFalse(Arrays.equals(before, array));
        assertEquals(moved.toRealPath().toString(), files.FSRefMakePath(found));
        assertEquals("renamé", aliases.GetAliasInfo(alias, 0));
        // The index is its low 16 bits: 0x10001 is the parent.
        assertEquals("c", aliases.GetAliasInfo(alias, 0x10001));
        assertEquals("", aliases.GetAliasInfo(alias, MacOSXNativeAliasManagerRoutines.asiZoneName));
        assertNull(aliases.GetAliasInfo(alias, 32768)); // -32768: no such index

        assertEquals(0, aliases.FSResolveAliasWithMountFlags(null, alias, found, 0));
        Files.delete(moved);
        byte[] kept = found.refBytes;
        assertEquals(FNF_ERR, aliases.FSResolveAliasWithMountFlags(null, alias, found, 0));
        assertSame(kept, found.refBytes);
    }

    @Test
    void shortImagesAreRefusedBeforeThePlatformSeesThem() throws Exception {
        AliasRecord made = aliasOf(file("f"));
        int size = made.aliasBytes.length;
        for (int length : new int[] {0, 5, 6, size - 1}) {
            AliasRecord alias = new AliasRecord();
            alias.aliasBytes = Arrays.copyOf(made.aliasBytes, length);
            FSRef to = new FSRef();
            assertEquals(PARAM_ERR, aliases.FSResolveAliasWithMountFlags(null, alias, to, 0),
                         "length " + length);
            assertNull(to.refBytes);
            assertNull(aliases.GetAliasInfo(alias, 0), "length " + length);
        }
        // Longer than its aliasSize is fine: the record is all that is read.
        AliasRecord longer = new AliasRecord();
        longer.aliasBytes = Arrays.copyOf(made.aliasBytes, size + 10);
        assertEquals("f", aliases.GetAliasInfo(longer, 0));
    }

    @Test
    void holderRules() throws Exception {
        Path target = file("t");
        FSRef ref = refOf(target);
        OtherAliasHolder other = new OtherAliasHolder();
        assertEquals(0, aliases.FSNewAlias(ref, ref, other));
        assertNotNull(other.aliasBytes);
        assertEquals("t", aliases.GetAliasInfo(other, 0));

        // Wrong reference lengths: -1, the alias untouched.
        AliasRecord alias = new AliasRecord();
        byte[] before = new byte[3];
        alias.aliasBytes = before;
        FSRef longRef = new FSRef();
        longRef.refBytes = Arrays.copyOf(ref.refBytes, 81);
        assertEquals(-1, aliases.FSNewAlias(null, longRef, alias));
        assertEquals(-1, aliases.FSNewAlias(ref, longRef, alias));
        assertEquals(-1, aliases.FSNewAlias(longRef, ref, alias));
        assertSame(before, alias.aliasBytes);
        FSRef to = new FSRef();
        assertEquals(-1, aliases.FSResolveAliasWithMountFlags(longRef, other, to, 0));
        assertNull(to.refBytes);

        // Holders without the field, null images: the failure value, nothing pending.
        NoFieldHolder none = new NoFieldHolder();
        assertEquals(PARAM_ERR, aliases.FSNewAlias(null, ref, none));
        assertEquals(-1, aliases.FSNewAlias(null, none, alias));
        assertEquals(PARAM_ERR, aliases.FSResolveAliasWithMountFlags(null, none, to, 0));
        assertEquals(PARAM_ERR, aliases.FSResolveAliasWithMountFlags(null, other, none, 0));
        assertNull(aliases.GetAliasInfo(none, 0));
        assertNull(aliases.GetAliasInfo(new AliasRecord(), 0));
        assertNull(aliases.GetAliasInfo(null, 0));
        assertEquals(PARAM_ERR,
                     aliases.FSResolveAliasWithMountFlags(null, new AliasRecord(), to, 0));
        assertSame(before, alias.aliasBytes);
        assertNull(to.refBytes);
    }
}
