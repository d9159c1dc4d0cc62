// SPDX-License-Identifier: Apache-2.0
// The Authorization API on the machine's polkitd: test users obtain rights, are refused,
// cancel or cannot be asked, start tools as root and hand forms over, in child JVMs that run
// from a copy of the build they can read; what needs no other user is checked in this JVM.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Privileges;
import com.quenlark.testsupport.ReadableBuild;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class AuthorizationApiTest {
    // The users and passwords of tests/Security/polkit-fixture and its test-only rules.
    static final String ADMIN = "qvauth-admin";
    static final String ADMIN_PASSWORD = "admin pass \"1\"";
    static final String PLAIN = "qvauth-user";
    static final String OPS = "qvauth-ops"; // granted the administrator right without a password

    static Path dir;
    static Path authoritySocket;
    static Process authority;
    static ReadableBuild build;

    @BeforeAll
    static void startTheAuthority() throws IOException, InterruptedException {
        dir = Files.createTempDirectory("authorization-api-test");
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        authoritySocket = dir.resolve("authority.sock");
        if (!Privileges.isRoot() || !userExists(ADMIN)) {
            return;
        }
        build = ReadableBuild.copy("authorization-agent");
        authority = new ProcessBuilder(ChildJvm.binDirectory() + "/authorityd", "--socket", authoritySocket.toString())
                .redirectErrorStream(true).redirectOutput(dir.resolve("authorityd.log").toFile()).start();
        for (int i = 0; i < 100 && !Files.exists(authoritySocket); i++) {
            Thread.sleep(50);
        }
        assertTrue(Files.exists(authoritySocket), "authorityd did not start: " + Files.readString(dir.resolve("authorityd.log")));
    }

    @AfterAll
    static void stopTheAuthority() throws IOException, InterruptedException {
        if (build != null) {
            build.close();
        }
        if (authority != null) {
            authority.destroy();
            assertTrue(authority.waitFor(10, TimeUnit.SECONDS), "authorityd did not stop on SIGTERM");
            assertEquals(0, authority.exitValue(), Files.readString(dir.resolve("authorityd.log")));
        }
        try (var files = Files.list(dir)) {
            for (Path f : files.toList()) {
                Files.delete(f);
            }
        }
        Files.delete(dir);
    }

    static boolean userExists(String name) {
        try {
            return Files.readAllLines(Path.of("/etc/passwd")).stream().anyMatch(l -> l.startsWith(name + ":"));
        } catch (IOException e) {
            return false;
        }
    }

    static void assumeMachine() {
        Assume.present(Privileges.isRoot(), "root, to run child JVMs as the test users");
        Assume.present(userExists(ADMIN), "the test users and polkitd of tests/Security/polkit-fixture");
    }

    /** An askpass program running body (shell), logging each prompt to NAME.asked. */
    static Path askpass(String name, String body) throws IOException {
        Path script = dir.resolve(name);
        Path log = dir.resolve(name + ".asked");
        Files.deleteIfExists(log);
        Files.writeString(script, "#!/bin/sh\necho \"$1\" >>'" + log + "'\n" + body + "\n");
        Files.setPosixFilePermissions(script, PosixFilePermissions.fromString("rwxr-xr-x"));
        Files.createFile(log);
        Files.setPosixFilePermissions(log, PosixFilePermissions.fromString("rw-rw-rw-"));
        return script;
    }

    static Path printing(String name, String password) throws IOException {
        return askpass(name, "printf '%s\\n' '" + password.replace("'", "'\\''") + "'");
    }

    static int timesAsked(Path askpass) throws IOException {
        return Files.readAllLines(Path.of(askpass + ".asked")).size();
    }

    /** The child JVM's output, run as user in a session of its own with the askpass (or none). */
    static String runAs(String user, Path askpass, String... args) throws IOException, InterruptedException {
        return run(user, askpass, AuthorizationApiChild.class.getName(), 0, args);
    }

    /** The output of a main class run as user, which must end with the exit status given. */
    static String run(String user, Path askpass, String mainClass, int exit, String... args)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("setpriv", "--reuid=" + user, "--regid=" + user,
                "--init-groups", "setsid", "--wait", System.getProperty("java.home") + "/bin/java", "-Xcheck:jni",
                "-Djava.library.path=" + build.libraryDirectory(), "-cp", build.classPath(), mainClass));
        command.addAll(List.of(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true).directory(dir.toFile());
        Map<String, String> env = builder.environment();
        for (String name : List.of("QUINTAVER_ASKPASS", "QUINTAVER_ASKPASS_REQUIRE", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE")) {
            env.remove(name);
        }
        if (askpass != null) {
            env.put("QUINTAVER_ASKPASS", askpass.toString());
        }
        env.put("HOME", dir.toString());
        env.put("QUINTAVER_AUTHORITY_SOCKET", authoritySocket.toString());
        Process process = builder.start();
        process.getOutputStream().close();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!process.waitFor(120, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException("child JVM did not finish:\n" + output);
        }
        ChildJvm.assertNoJniWarnings(output);
        assertEquals(exit, process.exitValue(), output);
        return output;
    }

    static void assertLine(String expected, String output) {
        assertTrue(output.lines().anyMatch(expected::equals), "no line \"" + expected + "\" in:\n" + output);
    }

    /**
     * A user, the askpass's answer (null: no askpass), the interaction, the right, the outcome,
     * and whether the user is asked.
     */
    record Case(String user, String answer, String interaction, String right, String outcome, int prompts) {}

    @Test
    void eachOutcomeOfObtainingIsItsOwnException() throws Exception {
        assumeMachine();
        Case[] cases = {
            new Case(ADMIN, ADMIN_PASSWORD, "ALLOWED", Authorization.ADMINISTRATOR, "granted", 1),
            new Case(ADMIN, "not the password", "ALLOWED", Authorization.ADMINISTRATOR,
                    "AuthorizationDeniedException -60005", 1),
            new Case(ADMIN, "exit 1", "ALLOWED", Authorization.ADMINISTRATOR,
                    "AuthorizationCanceledException -60006", 1),
            new Case(ADMIN, ADMIN_PASSWORD, "NOT_ALLOWED", Authorization.ADMINISTRATOR,
                    "AuthorizationInteractionNotAllowedException -60007", 0),
            // Nobody to ask at all: no askpass program, no terminal.
            new Case(ADMIN, null, "ALLOWED", Authorization.ADMINISTRATOR,
                    "AuthorizationInteractionNotAllowedException -60007", 0),
            // The policy's own no, without a prompt; and a yes without one, asking no one.
            new Case(PLAIN, ADMIN_PASSWORD, "ALLOWED", "com.quenlark.test.denied",
                    "AuthorizationDeniedException -60005", 0),
            new Case(PLAIN, ADMIN_PASSWORD, "NOT_ALLOWED", "com.quenlark.test.allowed", "granted", 0),
        };
        int n = 0;
        for (Case c : cases) {
            Path ask = null;
            if (c.answer() != null) {
                String name = "obtain-" + n++;
                ask = c.answer().equals("exit 1") ? askpass(name, "exit 1") : printing(name, c.answer());
            }
            String out = runAs(c.user(), ask, "obtain", c.interaction(), c.right());
            assertLine("obtain=" + c.outcome(), out);
            if (c.outcome().equals("granted")) {
                assertLine("holds=true", out); // held: answered without asking again
            }
            if (ask != null) {
                // A wrong password may be asked for again; asked or not is what counts.
                assertEquals(c.prompts() > 0, timesAsked(ask) > 0, c + ":\n" + out);
            }
        }
    }

    @Test
    void aToolStartedAsRootIsAProcessWithItsStreamsAndItsEnd() throws Exception {
        assumeMachine();
        // Input read, output written as root, the exit status given back.
        String out = runAs(OPS, null, "start", "from java\n", "/bin/sh", "-c",
                "read line; echo \"got $line\"; id -u; echo noise >&2; exit 7");
        assertLine("output=got from java|0|", out);
        assertLine("ended=true", out);
        assertLine("exit=7", out);
        assertLine("error=-1", out); // the tool's standard error goes nowhere
        // A tool ended by a signal: 128 and the signal, as the JDK's processes say it.
        out = runAs(OPS, null, "start", "", "/bin/sh", "-c", "kill -TERM $$");
        assertLine("exit=143", out);
        // A tool still running is alive; its end is told once it ends, after its output.
        out = runAs(OPS, null, "start", "-", "/bin/sh", "-c", "exec 0<&-; sleep 1; exit 3");
        assertLine("alive=true", out);
        assertLine("exit=3", out);
        // Arguments exactly as given, no shell between.
        out = runAs(OPS, null, "start", "", "/usr/bin/printf", "[%s]", "a  b", "\"q\" $HOME");
        assertLine("output=[a  b][\"q\" $HOME]", out);
        // The tour's sudo shows the tool's output as it came and ends with its status.
        out = run(OPS, null, "com.quenlark.quintaver.tour.Tour", 4, "sudo", "/bin/sh", "-c", "printf 'a\\nb\\n'; exit 4");
        assertEquals("a\nb\n", out);
        // Refusals: a path that is not absolute; a user the policy refuses.
        assertLine("start=AuthorizationException -60032", runAs(OPS, null, "start", "", "id"));
        assertLine("start=AuthorizationInteractionNotAllowedException -60007", runAs(PLAIN, null, "start", "", "/usr/bin/id"));
    }

    @Test
    void theExternalFormIsRedeemedUntilItsAuthorizationIsClosed() throws Exception {
        assumeMachine();
        Path good = printing("form", ADMIN_PASSWORD);
        String out = runAs(ADMIN, good, "form");
        assertLine("length=32", out);
        assertLine("output=0", out); // a start through the redeemed authorization, asking no more
        assertLine("exit=0", out);
        assertEquals(1, timesAsked(good), out);
        assertLine("after-close=AuthorizationException -60010", out);
    }

    @Test
    void callersMistakesAndAClosedAuthorization() throws Exception {
        Assume.present(NativeLibrary.isAvailable(), "the natives: " + Quintaver.availability().explanation());
        Authorization auth = Authorization.create();
        // A name polkit cannot carry is a general failure with its name and the platform's words.
        AuthorizationException bad = assertThrows(AuthorizationException.class,
                () -> auth.extend(Authorization.Interaction.NOT_ALLOWED, "tab\there"));
        assertEquals(AuthorizationException.class, bad.getClass());
        Status status = bad.status().orElseThrow();
        assertEquals("errAuthorizationInvalidTag", status.name());
        assertEquals(StatusDomain.AUTHORIZATION, status.domain());
        assertTrue(status.words() != null && !status.words().isBlank(), status.toString());
        assertThrows(NullPointerException.class, () -> auth.extend(null, "x"));
        assertThrows(NullPointerException.class, () -> auth.extend(Authorization.Interaction.ALLOWED, (String) null));
        assertThrows(IllegalArgumentException.class, () -> auth.extend(Authorization.Interaction.ALLOWED, ""));
        assertThrows(IllegalArgumentException.class, () -> auth.start(List.of()));
        assertThrows(NullPointerException.class, () -> auth.start("/bin/true", null));
        assertThrows(IllegalArgumentException.class, () -> Authorization.fromExternalForm(new byte[31]));
        auth.close();
        auth.close(); // once more: nothing
        for (var use : List.<org.junit.jupiter.api.function.Executable>of(
                () -> auth.extend(Authorization.Interaction.ALLOWED, "x"), () -> auth.holds("x"),
                () -> auth.toExternalForm(), () -> auth.start("/bin/true"))) {
            AuthorizationException closed = assertThrows(AuthorizationException.class, use);
            assertEquals(-60002, closed.status().orElseThrow().code());
        }
    }

    @Test
    void anAuthorizationDroppedUnclosedIsFreedOnceUnreachable() throws Exception {
        Assume.present(NativeLibrary.isAvailable(), "the natives: " + Quintaver.availability().explanation());
        int handle = droppedAuthorization();
        // The reference goes once the collector finds the authorization unreachable and the
        // cleaner has run; each round asks for a collection, and the bound is only there so that
        // an authorization never freed fails rather than hangs.
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        int status;
        while ((status = AuthorizationNatives.copyRights(handle, new String[0], 0)) == 0 && System.nanoTime() < end) {
            System.gc();
            Thread.sleep(10);
        }
        assertEquals(Authorization.errAuthorizationInvalidRef, status);
    }

    // An authorization made and dropped unclosed: the handle its reference had, alive on return.
    private static int droppedAuthorization() throws QuintaverException {
        Authorization dropped = Authorization.create();
        int handle = dropped.heldHandle();
        assertEquals(0, AuthorizationNatives.copyRights(handle, new String[0], 0), "the reference before it is dropped");
        return handle;
    }
}
