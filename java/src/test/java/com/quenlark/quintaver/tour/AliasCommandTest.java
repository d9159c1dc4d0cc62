// SPDX-License-Identifier: Apache-2.0
// The tour's alias command: a record saved to a file, resolved after a move (the file
// rewritten), read back, and a gone target reported.
package com.quenlark.quintaver.tour;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** quintaver alias make, resolve and info on a file that moves. */
class AliasCommandTest {
    @TempDir
    Path dir;

    /** What the command printed to standard output, and its status. */
    private static String run(String... args) {
        PrintStream stdout = System.out;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        System.setOut(new PrintStream(said, true, StandardCharsets.UTF_8));
        int status;
        try {
            status = Tour.run(List.of(args));
        } finally {
            System.setOut(stdout);
        }
        return status + "\n" + said.toString(StandardCharsets.UTF_8);
    }

    @Test
    void resolvesAfterAMoveAndRewritesTheRecordFile() throws Exception {
        Files.createDirectories(dir.resolve("a"));
        Files.createDirectories(dir.resolve("b"));
        Path file = Files.writeString(dir.resolve("a/doc"), "x").toRealPath();
        String record = dir.resolve("doc.alias").toString();
        assertTrue(run("alias", "make", file.toString(), record).startsWith("0\n"));

        Path moved = Files.move(file, dir.resolve("b/moved")).toRealPath();
        byte[] before = Files.readAllBytes(Path.of(record));
        assertEquals("0\n" + moved + "\n(the record was updated)\n", run("alias", "resolve", record));
        byte[] after = Files.readAllBytes(Path.of(record));
        assertEquals(before.length, after.length);
        assertFalse(Arrays.equals(before, after));
        assertEquals("0\n" + moved + "\n", run("alias", "resolve", record));
        assertEquals("0\n" + moved + "\n", run("alias", "resolve", "--mount", record));
        String info = run("alias", "info", record);
        assertTrue(info.contains("name:   moved\n") && info.contains("parent 1: b\n"), info);

        Files.delete(moved);
        assertTrue(run("alias", "resolve", record).startsWith("1\n"));
    }
}
