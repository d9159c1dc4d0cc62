// SPDX-License-Identifier: Apache-2.0
// The tour's keychain command and the keychain tool against a private gnome-keyring (run under
// tests/support/secret-service-session): their items meet secret-tool's both ways.
package com.quenlark.quintaver.tour;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.SecretTool;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** quintaver keychain find, search, acl, add and delete. */
class KeychainCommandTest {
    @BeforeAll
    static void secretService() {
        String missing = System.getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        assumeTrue(missing == null, "no private Secret Service: " + missing);
        assumeTrue(System.getenv("QUINTAVER_KEYRING_PID") != null,
                "no private Secret Service: run under tests/support/secret-service-session");
    }

    /** What the command printed on standard output, and its status. */
    static String run(int expected, String... args) {
        return runWithInput(expected, "", args);
    }

    /** The same, with {@code input} on the command's standard input. */
    static String runWithInput(int expected, String input, String... args) {
        PrintStream stdout = System.out;
        InputStream stdin = System.in;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        System.setOut(new PrintStream(said, true, StandardCharsets.UTF_8));
        System.setIn(new ByteArrayInputStream(input.getBytes(StandardCharsets.UTF_8)));
        try {
            assertEquals(expected, Tour.run(List.of(args)), String.join(" ", args));
        } finally {
            System.setOut(stdout);
            System.setIn(stdin);
        }
        return said.toString(StandardCharsets.UTF_8);
    }

    @Test
    void storeAndGetAreOneApplicationsThroughTheJavaApi() throws Exception {
        assertEquals("stored\n", runWithInput(0, "caf\u00e9 pw\nnot this\n", "keychain", "store", "-s", "store.example",
                "-a", "dan"));
        assertEquals("caf\u00e9 pw", SecretTool.lookup("service", "store.example", "username", "dan"));
        assertEquals("password: \"caf\u00e9 pw\"\n", run(0, "keychain", "get", "-s", "store.example", "-a", "dan", "-g"));
        // The item trusts the program that stored it, not the keychain tool's application.
        String acl = run(0, "keychain", "acl", "-s", "store.example");
        assertTrue(!acl.contains("applications: every application"), acl);
        runWithInput(0, "second\n", "keychain", "store", "-s", "store.example", "-a", "dan");
        assertEquals("password: 6 characters (-g shows it)\n", run(0, "keychain", "get", "-s", "store.example", "-a", "dan"));
        runWithInput(0, "web\n", "keychain", "store", "-i", "-s", "store.example.com", "-a", "dan", "-r", "htps");
        assertEquals("web", SecretTool.lookup("server", "store.example.com", "user", "dan", "protocol", "https"));
        run(1, "keychain", "get", "-s", "store.example", "-a", "nobody");
        // The keychain tool is another application: the item does not let it delete.
        run(1, "keychain", "delete", "-s", "store.example", "-a", "dan");
        SecretTool.run("", "clear", "service", "store.example");
        SecretTool.run("", "clear", "server", "store.example.com");
    }

    @Test
    void meetsSecretToolBothWays() throws Exception {
        SecretTool.store("from tool", "service", "tour.example", "username", "ann");
        String found = run(0, "keychain", "find-generic", "-s", "tour.example", "-a", "ann", "-g");
        assertTrue(found.contains("password: \"from tool\""), found);

        // Added through the keychain tool (bin/quintaver-keychain), trusting every application,
        // the password given on standard input (its first line).
        runWithInput(0, "pw\nnot this\n", "keychain", "add", "-s", "added.example", "-a", "bob", "--trust-any");
        assertEquals("pw", SecretTool.lookup("service", "added.example", "username", "bob"));
        String searched = run(0, "keychain", "search", "acct=bob");
        assertTrue(searched.contains("1 item;"), searched);
        String acl = run(0, "keychain", "acl", "-s", "added.example");
        assertTrue(acl.contains("applications: every application"), acl);
        run(0, "keychain", "delete", "-s", "added.example", "-a", "bob");
        assertEquals(null, SecretTool.lookup("service", "added.example"));

        // An item the tool added for itself alone is not read by this JVM without asking.
        runWithInput(0, "pw\n", "keychain", "add", "-s", "own.example", "-a", "cy", "-w");
        run(1, "keychain", "find-generic", "-s", "own.example");
        String own = run(0, "keychain", "acl", "-s", "own.example");
        assertTrue(own.contains("/quintaver-keychain\n"), own);

        runWithInput(0, "web", "keychain", "add", "-i", "-s", "www.example.com", "-a", "eve", "-p", "/x",
                "-P", "443", "-r", "htps", "--trust-any");
        String web = run(0, "keychain", "find-internet", "-s", "www.example.com", "-P", "443", "-r", "htps", "-g");
        assertTrue(web.contains("password: \"web\""), web);
        run(1, "keychain", "find-internet", "-s", "www.example.com", "-P", "80");
    }

    /**
     * The tour and the keychain tool it runs are one application for the items they store: what
     * {@code quintaver keychain add} stores, {@code quintaver keychain find-generic} (another
     * program, this tour's JVM) reads back without anyone being asked. Run as a user runs them,
     * each command a process of its own.
     */
    @Test
    void theTourReadsBackWhatItsKeychainToolAdded() throws Exception {
        String quintaver = com.quenlark.testsupport.ChildJvm.binDirectory() + "/quintaver";
        Process add = new ProcessBuilder(quintaver, "keychain", "add", "-s", "onetour.example", "-a", "cy")
                .redirectErrorStream(true).start();
        add.getOutputStream().write("together\n".getBytes(StandardCharsets.UTF_8));
        add.getOutputStream().close();
        String added = new String(add.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, add.waitFor(), added);
        Process find = new ProcessBuilder(quintaver, "keychain", "find-generic", "-s", "onetour.example", "-a", "cy",
                "-g").redirectErrorStream(true).start();
        find.getOutputStream().close();
        String found = new String(find.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, find.waitFor(), found);
        assertTrue(found.contains("password: \"together\""), found);
        SecretTool.run("", "clear", "service", "onetour.example");
    }

    @Test
    void passwordsAreNeverTakenFromTheCommandLine() throws Exception {
        // Refused before anything is read or stored.
        runWithInput(2, "from stdin\n", "keychain", "add", "-s", "argv.example", "-a", "bob", "-w", "on-argv");
        assertEquals(null, SecretTool.lookup("service", "argv.example"));
        assertTrue(new KeychainCommand().usage().contains("standard input"));
    }
}
