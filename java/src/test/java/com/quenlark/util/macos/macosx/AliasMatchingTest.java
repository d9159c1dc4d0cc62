// SPDX-License-Identifier: Apache-2.0
// MatchAlias and FSMatchAlias through the natives: the result array filled up to the count the
// platform reports, null elements skipped, the 32767 cap, and images of the wrong length.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The matching natives of {@link MacOSXNativeAliasManagerRoutines}. */
class AliasMatchingTest {
    private static final int FNF_ERR = -43;
    private static final int PARAM_ERR = -50;

    private final MacOSXNativeAliasManagerRoutines aliases = new MacOSXNativeAliasManagerRoutines();
    private final MacOSXNativeFileManagerRoutines files = new MacOSXNativeFileManagerRoutines();

    @TempDir Path dir;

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

    private Path file(String name) throws Exception {
        Path p = dir.resolve(name);
        Files.createDirectories(p.getParent());
        Files.writeString(p, "x");
        return p.toRealPath();
    }

    private static FSSpec fileSpec(byte[] image, short vRefNum, int parID, String name) {
        FSSpec fileSpec = new FSSpec();
        fileSpec.fsSpecBytes = image;
        fileSpec.vRefNum = vRefNum;
        fileSpec.parID = parID;
        fileSpec.name = name;
        return fileSpec;
    }

    @Test
    void threeElementsOneCandidate() throws Exception {
        Path target = file("d/ré");
        AliasRecord alias = aliasOf(target);
        byte[] aliasBefore = alias.aliasBytes.clone();
        byte[] kept = new byte[70];
        FSSpec[] specs = {new FSSpec(), fileSpec(kept, (short)7, 9, "keep"),
                          fileSpec(kept, (short)7, 9, "keep")};
        assertEquals(0, aliases.MatchAlias(null, 0, alias, specs));
        assertEquals(70, specs[0].fsSpecBytes.length);
        assertTrue(specs[0].vRefNum < 0);
        assertTrue(specs[0].parID > 2);
        assertEquals("ré", specs[0].name);
        FSRef back = new FSRef();
        assertEquals(0, files.FSpMakeFSRef(specs[0], back));
        assertEquals(target.toString(), files.FSRefMakePath(back));
        for (int i = 1; i < 3; i++) {
            assertSame(kept, specs[i].fsSpecBytes);
            assertEquals(7, specs[i].vRefNum);
            assertEquals(9, specs[i].parID);
            assertEquals("keep", specs[i].name);
        }
        assertArrayEquals(aliasBefore, alias.aliasBytes);

        FSRef[] refs = {new FSRef(), new FSRef(), new FSRef()};
        assertEquals(0, aliases.FSMatchAlias(refOf(dir), 0, alias, refs));
        assertEquals(target.toString(), files.FSRefMakePath(refs[0]));
        assertNull(refs[1].refBytes);
        assertNull(refs[2].refBytes);

        // No room asked for: the platform's refusal, nothing written.
        assertEquals(PARAM_ERR, aliases.FSMatchAlias(null, 0, alias, new FSRef[0]));
        byte[] found = refs[0].refBytes;
        Files.delete(target);
        assertEquals(FNF_ERR, aliases.FSMatchAlias(null, 0, alias, refs));
        assertSame(found, refs[0].refBytes);
    }

    @Test
    void nullElementsAreSkipped() throws Exception {
        // Moved, and a new file at the old path: two candidates, the one at the path first.
        Path original = file("f");
        AliasRecord alias = aliasOf(original);
        Path moved = dir.resolve("sub/moved");
        Files.createDirectories(moved.getParent());
        Files.move(original, moved);
        file("f");
        FSRef last = new FSRef();
        assertEquals(0, aliases.FSMatchAlias(null, 0, alias, new FSRef[] {null, last}));
        assertEquals(moved.toRealPath().toString(), files.FSRefMakePath(last));

        FSSpec fileSpec = new FSSpec();
        assertEquals(0, aliases.MatchAlias(null, 0, alias, new Object[] {null, fileSpec}));
        assertEquals("moved", fileSpec.name);
    }

    @Test
    void aResultArrayIsTakenAsAtMost32767Elements() throws Exception {
        AliasRecord alias = aliasOf(file("f"));
        FSRef[] refs = new FSRef[40000];
        for (int i = 0; i < refs.length; i++)
            refs[i] = new FSRef();
        // 40000 cut to 16 bits would be negative: no room at all.
        assertEquals(0, aliases.FSMatchAlias(null, 0, alias, refs));
        assertNotNull(refs[0].refBytes);
        assertNull(refs[1].refBytes);
        FSSpec[] specs = new FSSpec[40000];
        for (int i = 0; i < specs.length; i++)
            specs[i] = new FSSpec();
        assertEquals(0, aliases.MatchAlias(null, 0, alias, specs));
        assertEquals("f", specs[0].name);
    }

    @Test
    void wrongImageLengthsAndHolders() throws Exception {
        Path target = file("f");
        AliasRecord alias = aliasOf(target);
        byte[] aliasBefore = alias.aliasBytes;
        FSRef ref = refOf(target);
        FSRef[] refs = {new FSRef()};
        FSSpec[] specs = {new FSSpec()};

        for (int length : new int[] {0, 69, 71}) {
            FSSpec from = new FSSpec();
            from.fsSpecBytes = new byte[length];
            assertEquals(-1, aliases.MatchAlias(from, 0, alias, specs), "length " + length);
        }
        for (int length : new int[] {0, 79, 81}) {
            FSRef from = new FSRef();
            from.refBytes = Arrays.copyOf(ref.refBytes, length);
            assertEquals(-1, aliases.FSMatchAlias(from, 0, alias, refs), "length " + length);
        }
        assertNull(refs[0].refBytes);
        assertNull(specs[0].fsSpecBytes);
        assertSame(aliasBefore, alias.aliasBytes);

        AliasRecord shortAlias = new AliasRecord();
        shortAlias.aliasBytes = Arrays.copyOf(alias.aliasBytes, alias.aliasBytes.length - 1);
        assertEquals(PARAM_ERR, aliases.FSMatchAlias(null, 0, shortAlias, refs));
        assertEquals(PARAM_ERR, aliases.MatchAlias(null, 0, new AliasRecord(), specs));
        assertNull(refs[0].refBytes);

        // An element whose class lacks the fields: paramErr, nothing pending.
        assertEquals(PARAM_ERR, aliases.FSMatchAlias(null, 0, alias, new Object[] {"text"}));
        assertEquals(PARAM_ERR, aliases.MatchAlias(null, 0, alias, new Object[] {new FSRef()}));
        assertEquals(PARAM_ERR, aliases.FSMatchAlias(null, 0, alias, null));
    }
}
