// SPDX-License-Identifier: Apache-2.0
// Authorization in a graphical session (tests/support/desktop-session): the session's own
// polkit agent brings up its dialog for a child JVM of the session's user, and the test answers
// it with the keyboard as a person would, keeping a screenshot of each dialog. Our own agents
// stay out of the way: the askpass program the child is given is never run.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.DesktopSession;
import com.quenlark.testsupport.Privileges;
import com.quenlark.testsupport.ReadableBuild;
import java.io.IOException;
import java.io.InputStream;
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

class DesktopAuthorizationTest {
    static final String ADMIN = AuthorizationTest.ADMIN;
    static final String ADMIN_PASSWORD = AuthorizationTest.ADMIN_PASSWORD;
    static final String ADMIN_RIGHT = AuthorizationTest.ADMIN_RIGHT;
    // Polkit-gnome's dialog is a window of this name.
    static final String DIALOG = "^Authenticate$";
    static final int DIALOG_TIMEOUT_SECONDS = 60;

    static Path dir;
    static Path authoritySocket;
    static Process authority;
    static ReadableBuild build;

    @BeforeAll
    static void startTheAuthority() throws IOException, InterruptedException {
        dir = Files.createTempDirectory("desktop-authorization-test");
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        authoritySocket = dir.resolve("authority.sock");
        if (DesktopSession.missing() != null || !Privileges.isRoot()) {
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
            // What the daemon did, kept beside the screenshots.
            String artifacts = System.getenv("QUINTAVER_DESKTOP_ARTIFACTS");
            if (artifacts != null) {
                Files.createDirectories(Path.of(artifacts));
                Files.copy(dir.resolve("authorityd.log"), Path.of(artifacts, "authorityd.log"),
                        java.nio.file.StandardCopyOption.REPLACE_EXISTING);
            }
        }
        try (var files = Files.list(dir)) {
            for (Path f : files.toList()) {
                Files.delete(f);
            }
        }
        Files.delete(dir);
    }

    static void assumeSession() {
        String missing = DesktopSession.missing();
        assumeTrue(missing == null, "needs the test desktop session: " + missing);
        assumeTrue(Privileges.isRoot(), "needs root: the session's user runs the child JVMs");
        assumeTrue(ADMIN.equals(DesktopSession.user()), "needs the session of " + ADMIN + ", not " + DesktopSession.user());
    }

    /** An askpass program that only notes that it was run; our own agent would run it. */
    static Path tattlingAskpass(String name) throws IOException {
        Path script = dir.resolve(name);
        Path log = dir.resolve(name + ".asked");
        Files.writeString(script, "#!/bin/sh\necho \"$1\" >>'" + log + "'\nexit 1\n");
        Files.setPosixFilePermissions(script, PosixFilePermissions.fromString("rwxr-xr-x"));
        Files.deleteIfExists(log);
        Files.createFile(log);
        Files.setPosixFilePermissions(log, PosixFilePermissions.fromString("rw-rw-rw-"));
        return log;
    }

    /** A child JVM of AuthorizationChild, run as the session's user inside the session. */
    static final class Child implements AutoCloseable {
        final Process process;
        final StringBuffer output = new StringBuffer();
        final Thread reader;
        final Path askpassLog;

        Child(String name, String... args) throws IOException, InterruptedException {
            DesktopSession.dismissAll(DIALOG);
            askpassLog = tattlingAskpass("askpass-" + name);
            List<String> java = new ArrayList<>(List.of(System.getProperty("java.home") + "/bin/java", "-Xcheck:jni",
                    "--add-opens=java.base/java.io=ALL-UNNAMED",
                    "-Djava.library.path=" + build.libraryDirectory(), "-cp", build.classPath(),
                    AuthorizationChild.class.getName()));
            java.addAll(List.of(args));
            ProcessBuilder builder = new ProcessBuilder(DesktopSession.inSession(java))
                    .redirectErrorStream(true).directory(dir.toFile());
            Map<String, String> env = builder.environment();
            env.remove("SSH_ASKPASS_REQUIRE");
            env.put("QUINTAVER_ASKPASS", dir.resolve("askpass-" + name).toString());
            env.put("QUINTAVER_ASKPASS_REQUIRE", "force");
            env.put("QUINTAVER_AUTHORITY_SOCKET", authoritySocket.toString());
            process = builder.start();
            process.getOutputStream().close();
            reader = new Thread(() -> copy(process.getInputStream(), output));
            reader.start();
        }

        /** Its output once it ended, failing when it did not end well. */
        String finish() throws IOException, InterruptedException {
            assertTrue(process.waitFor(120, TimeUnit.SECONDS), "the child JVM did not finish:\n" + output);
            reader.join(10_000);
            String text = output.toString();
            ChildJvm.assertNoJniWarnings(text);
            assertEquals(0, process.exitValue(), text);
            assertEquals(0, Files.readAllLines(askpassLog).size(),
                    "our own agent asked although the session's agent serves the process:\n" + text);
            return text;
        }

        @Override
        public void close() throws IOException {
            process.destroyForcibly();
            // A request that failed half-way may leave its dialog up.
            try {
                DesktopSession.dismissAll(DIALOG);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    static void copy(InputStream in, StringBuffer into) {
        try (in) {
            byte[] buffer = new byte[4096];
            for (int n; (n = in.read(buffer)) > 0; ) {
                into.append(new String(buffer, 0, n, StandardCharsets.UTF_8));
            }
        } catch (IOException e) {
            into.append("\nread failed: ").append(e);
        }
    }

    /**
     * What polkitd asks the session's agent to show, watched on the system bus: each
     * BeginAuthentication call's action and message.
     */
    static final class AgentCalls implements AutoCloseable {
        final Process monitor;
        final StringBuffer seen = new StringBuffer();

        AgentCalls() throws IOException {
            monitor = new ProcessBuilder("dbus-monitor", "--system",
                    "type='method_call',interface='org.freedesktop.PolicyKit1.AuthenticationAgent',member='BeginAuthentication'")
                    .redirectErrorStream(true).start();
            Thread reader = new Thread(() -> copy(monitor.getInputStream(), seen));
            reader.setDaemon(true);
            reader.start();
        }

        /** The message of the first call for the action, waiting a while for it. */
        String message(String action) throws InterruptedException {
            String quoted = "string \"" + action + "\"";
            for (int i = 0; i < 100; i++) {
                List<String> lines = seen.toString().lines().map(String::strip).toList();
                int at = lines.indexOf(quoted);
                if (at >= 0 && at + 1 < lines.size()) {
                    // The message may run over lines: dbus-monitor prints its newlines as they are.
                    StringBuilder text = new StringBuilder(lines.get(at + 1));
                    for (int next = at + 2; !text.toString().endsWith("\"") && next < lines.size(); next++) {
                        text.append('\n').append(lines.get(next));
                    }
                    String line = text.toString();
                    return line.startsWith("string \"") && line.endsWith("\"")
                            ? line.substring(8, line.length() - 1) : line;
                }
                Thread.sleep(50);
            }
            throw new AssertionError("polkitd asked no agent about " + action + ":\n" + seen);
        }

        @Override
        public void close() {
            monitor.destroy();
        }
    }

    static String awaitDialog(Child child) throws IOException, InterruptedException {
        String window = DesktopSession.awaitWindow(DIALOG, DIALOG_TIMEOUT_SECONDS);
        assertNotNull(window, "the session's agent brought up no dialog; the child printed:\n" + child.output);
        return window;
    }

    static void assertLine(String expected, String output) throws IOException {
        assertTrue(output.lines().anyMatch(expected::equals),
                "no line \"" + expected + "\" in:\n" + output + "\nwhat authorityd recorded:\n" + authorityLog());
    }

    /** The authority daemon's record of its decisions (polkitd's answers, a failed check's error). */
    static String authorityLog() throws IOException {
        Path log = dir.resolve("authorityd.log");
        return Files.exists(log) ? Files.readString(log) : "(no log)";
    }

    /** A right asked for, and the polkit action it is. */
    record Asked(String right, String action) {}

    @Test
    void thePasswordTypedIntoTheDesktopsDialogGrantsTheRight() throws Exception {
        assumeSession();
        Asked[] cases = {
            new Asked(ADMIN_RIGHT, "com.quenlark.quintaver.authorization.admin"),
            new Asked("com.quenlark.test.auth_admin", "com.quenlark.quintaver.authorization.right"),
        };
        // The application is the program the child runs, as the kernel knows it.
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toRealPath().toString();
        for (Asked asked : cases) {
            try (AgentCalls calls = new AgentCalls(); Child child = new Child("granted", "copy", "3", asked.right())) {
                String dialog = awaitDialog(child);
                DesktopSession.screenshot(dialog, "granted-" + asked.right());
                String message = calls.message(asked.action());
                for (String named : List.of(asked.right(), java)) {
                    assertTrue(message.contains(named), "the dialog does not name " + named + ": " + message);
                }
                assertFalse(message.contains("$("), "a detail was not filled in: " + message);
                DesktopSession.type(dialog, ADMIN_PASSWORD);
                DesktopSession.key(dialog, "Return");
                String out = child.finish();
                assertLine("copy=0", out);
                assertLine("held=0", out); // the reference holds it: not asked again
            }
        }
    }

    @Test
    void escapeCancels() throws Exception {
        assumeSession();
        try (Child child = new Child("escape", "copy", "3", ADMIN_RIGHT)) {
            String dialog = awaitDialog(child);
            assertTrue(DesktopSession.escapeUntilEnded(dialog, child.process, 30), "Escape did not end the request");
            String out = child.finish();
            assertLine("copy=-60006", out);
            assertLine("held=-60005", out); // nothing held: without flags it is not obtained
        }
    }

    @Test
    void aWrongPasswordIsAskedAgainAndDoesNotGrant() throws Exception {
        assumeSession();
        try (Child child = new Child("wrong", "copy", "3", ADMIN_RIGHT)) {
            String dialog = awaitDialog(child);
            DesktopSession.type(dialog, "not the password");
            DesktopSession.key(dialog, "Return");
            // The agent asks again in the same dialog; the request is still waiting.
            Thread.sleep(4000);
            assertTrue(child.process.isAlive(), "a wrong password ended the request:\n" + child.output);
            String again = DesktopSession.awaitWindow(DIALOG, DIALOG_TIMEOUT_SECONDS);
            assertNotNull(again, "the dialog went after a wrong password");
            DesktopSession.screenshot(again, "wrong-password");
            assertTrue(DesktopSession.escapeUntilEnded(again, child.process, 30), "Escape did not end the request");
            assertLine("copy=-60006", child.finish());
        }
    }

    @Test
    void executeAsRootAsksThroughTheDesktopsDialog() throws Exception {
        assumeSession();
        Path marker = dir.resolve("started-as-root");
        try (Child child = new Child("execute", "executeAsRoot", "/usr/bin/touch", marker.toString())) {
            String dialog = awaitDialog(child);
            DesktopSession.screenshot(dialog, "execute-as-root");
            DesktopSession.type(dialog, ADMIN_PASSWORD);
            DesktopSession.key(dialog, "Return");
            String out = child.finish();
            assertTrue(out.contains("AuthorizationCopyRights returned 0\nAuthorization successful\n"), out);
            assertLine("result=1", out);
        }
        for (int i = 0; i < 100 && !Files.exists(marker); i++) {
            Thread.sleep(50); // the native does not wait for the tool
        }
        assertEquals(0, (int) Files.getAttribute(marker, "unix:uid"));

        Path notStarted = dir.resolve("not-started");
        try (Child child = new Child("execute-cancel", "executeAsRoot", "/usr/bin/touch", notStarted.toString())) {
            assertTrue(DesktopSession.escapeUntilEnded(awaitDialog(child), child.process, 30),
                    "Escape did not end the request");
            String out = child.finish();
            assertTrue(out.contains("AuthorizationCopyRights returned -60006\nAuthorization cancelled\n"), out);
            assertLine("result=2", out);
        }
        assertFalse(Files.exists(notStarted));
    }
}
