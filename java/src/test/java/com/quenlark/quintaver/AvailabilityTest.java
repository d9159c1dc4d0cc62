// SPDX-License-Identifier: Apache-2.0
// Whether the natives can be used, told without throwing; the names and words of statuses.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.ChildJvm;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class AvailabilityTest {
    @TempDir
    Path dir;

    /** Prints what a JVM whose library cannot be loaded is told, and what an operation throws. */
    public static final class Unavailable {
        public static void main(String[] args) throws Exception {
            Availability a = Quintaver.availability();
            System.out.println("available=" + a.available());
            System.out.println("explanation=" + a.explanation());
            System.out.println("same again=" + (Quintaver.availability() == a));
            try {
                BsdFiles.status(Path.of("/"));
                System.out.println("status read");
            } catch (NativesUnavailableException e) {
                System.out.println("thrown=" + e.getMessage());
            }
        }
    }

    @Test
    void theBuiltLibraryIsAvailableAndOfTheClassesVersion() {
        Availability a = Quintaver.availability();
        assertTrue(a.available(), a.explanation());
        assertEquals("", a.explanation());
        assertTrue(a.library().isPresent());
        assertEquals(Quintaver.version(), a.javaVersion());
        assertEquals(a.libraryVersion().orElseThrow(), a.javaVersion());
    }

    @Test
    void aLibraryThatCannotLoadIsExplainedWithoutThrowing() throws Exception {
        Path empty = Files.createDirectory(dir.resolve("no-library"));
        ProcessBuilder child = ChildJvm.builder(Unavailable.class);
        child.command().add(1, "-Dquintaver.library.path=" + empty);
        ChildJvm.Result r = ChildJvm.run(child);
        assertEquals(0, r.exitCode(), r.output());
        assertTrue(r.output().contains("available=false"), r.output());
        assertTrue(r.output().contains("explanation=") && r.output().contains(empty.toString()),
                "the explanation names the folder tried:\n" + r.output());
        assertTrue(r.output().contains("same again=true"), r.output());
        assertTrue(r.output().contains("thrown=libQuintaver cannot be used: "), r.output());
    }

    @Test
    void statusesAreNamedAndWordedByThePlatform() {
        record Case(StatusDomain domain, int code, String name, String words) {}
        for (Case c : List.of(
                new Case(StatusDomain.ERRNO, 2, "ENOENT", "No such file or directory"),
                new Case(StatusDomain.ERRNO, 35, "EAGAIN", "Resource temporarily unavailable"),
                new Case(StatusDomain.ERRNO, 93, "ENOATTR", "Attribute not found"),
                new Case(StatusDomain.ERRNO, 500, "500", null),
                new Case(StatusDomain.ERRNO, 0, "0", null),
                new Case(StatusDomain.KEYCHAIN, -25300, "errSecItemNotFound",
                        "The item could not be found in the keychain."),
                new Case(StatusDomain.KEYCHAIN, -128, "errSecUserCanceled",
                        "The user canceled the operation, or refused the confirmation."),
                new Case(StatusDomain.AUTHORIZATION, -60005, "errAuthorizationDenied",
                        "The authorization was denied."),
                new Case(StatusDomain.KEYCHAIN, -1, "-1", null))) {
            Status s = Status.of(c.domain, c.code);
            assertEquals(c.name, s.name(), c.toString());
            assertEquals(c.words, s.words(), c.toString());
        }
        assertEquals("No such file or directory (ENOENT)", Status.of(StatusDomain.ERRNO, 2).toString());
        assertEquals("status 500", Status.of(StatusDomain.ERRNO, 500).toString());
    }
}
