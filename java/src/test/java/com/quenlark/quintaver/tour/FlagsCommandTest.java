// SPDX-License-Identifier: Apache-2.0
// The tour's flags command: following a link, and naming ELOOP for a loop of links.
package com.quenlark.quintaver.tour;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** quintaver flags on what a link names, and on a loop of links. */
class FlagsCommandTest {
    @TempDir
    Path dir;

    @Test
    void followsALinkAndReportsALoopOfLinks() throws Exception {
        Path file = Files.writeString(dir.resolve("file"), "x");
        Files.createSymbolicLink(dir.resolve("link"), file.getFileName());
        assertEquals(0, Tour.run(List.of("flags", dir.resolve("link").toString())));
        Path loop = Files.createSymbolicLink(dir.resolve("loop"), Path.of("loop"));

        PrintStream stderr = System.err;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        System.setErr(new PrintStream(said, true, StandardCharsets.UTF_8));
        try {
            assertEquals(1, Tour.run(List.of("flags", loop.toString())), "as chflags gives");
        } finally {
            System.setErr(stderr);
        }
        String message = said.toString(StandardCharsets.UTF_8);
        assertTrue(message.contains(loop + ": ELOOP (62)"), message);
    }
}
