// SPDX-License-Identifier: Apache-2.0
// Authorization through the natives on the machine's polkitd: test users authenticate with an
// askpass program in child JVMs, which run from a copy of the build they can read; the
// arguments the natives refuse are checked in this JVM.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Privileges;
import com.quenlark.testsupport.ReadableBuild;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class AuthorizationTest {
    // The users and passwords tests/Security/polkit-fixture makes for the run.
    static final String ADMIN = "qvauth-admin";
    static final String ADMIN_PASSWORD = "admin pass \"1\"";
    static final String PLAIN = "qvauth-user";
    static final String PLAIN_PASSWORD = "user pass 2";
    static final String ADMIN_RIGHT = "system.privilege.admin";
    // Users whose administrator right the test-only rules decide: granted without a password,
    // an administrator's password every time (no keep), the user's own password.
    static final String OPS = "qvauth-ops";
    static final String STRICT = "qvauth-strict";
    static final String SELF = "qvauth-self";
    static final String OTHER_PASSWORD = "other pass 3";

    static final MacOSXNativeSecurityRoutines security = new MacOSXNativeSecurityRoutines();
    static Path dir;
    static Path authoritySocket;
    static Process authority;
    // What the test users' JVMs run: the build may lie where only root may go.
    static ReadableBuild build;

    @BeforeAll
    static void makeDirectoryAndStartTheAuthority() throws IOException, InterruptedException {
        dir = Files.createTempDirectory("authorization-test");
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        authoritySocket = dir.resolve("authority.sock");
        if (!Privileges.isRoot()) {
            return;
        }
        build = ReadableBuild.copy("authorization-agent");
        // A daemon of the suite's own; the child JVMs find it through the environment.
        authority = new ProcessBuilder(ChildJvm.binDirectory() + "/authorityd", "--socket", authoritySocket.toString())
                .redirectErrorStream(true).redirectOutput(dir.resolve("authorityd.log").toFile()).start();
        for (int i = 0; i < 100 && !Files.exists(authoritySocket); i++) {
            Thread.sleep(50);
        }
        assertTrue(Files.exists(authoritySocket), "authorityd did not start: " + Files.readString(dir.resolve("authorityd.log")));
    }

    @AfterAll
    static void stopTheAuthorityAndRemoveDirectory() throws IOException, InterruptedException {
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

    static void assumeMachine() {
        assumeTrue(Privileges.isRoot(), "needs root: child JVMs as the test users");
        assumeTrue(userExists(ADMIN), "needs the test users and polkitd of tests/Security/polkit-fixture");
    }

    static boolean userExists(String name) {
        try {
            return Files.readAllLines(Path.of("/etc/passwd")).stream().anyMatch(l -> l.startsWith(name + ":"));
        } catch (IOException e) {
            return false;
        }
    }

    /**
     * An askpass program that logs each prompt to NAME.asked and then runs body (shell). The
     * log tells whether the user was asked at all.
     */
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

    /** An empty file NAME in the test's folder that the test users' askpass programs may write. */
    static Path writableByAll(String name) throws IOException {
        Path file = dir.resolve(name);
        Files.deleteIfExists(file);
        Files.createFile(file);
        Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-rw-rw-"));
        return file;
    }

    static Path printing(String name, String password) throws IOException {
        return askpass(name, "printf '%s\\n' '" + password.replace("'", "'\\''") + "'");
    }

    static int timesAsked(Path askpass) throws IOException {
        return Files.readAllLines(Path.of(askpass + ".asked")).size();
    }

    /**
     * A child JVM run as user with the askpass program (null: none), to its end. It runs in a
     * session of its own, without a controlling terminal, so no textual agent is chosen.
     */
    static ChildJvm.Result runAs(String user, Path askpass, String... args) throws IOException, InterruptedException {
        Process process = startAs(user, askpass, args);
        byte[] output = process.getInputStream().readAllBytes();
        if (!process.waitFor(120, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException("child JVM did not finish");
        }
        String text = new String(output, StandardCharsets.UTF_8);
        ChildJvm.assertNoJniWarnings(text);
        assertEquals(0, process.exitValue(), text);
        return new ChildJvm.Result(process.exitValue(), text);
    }

    static Process startAs(String user, Path askpass, String... args) throws IOException {
        List<String> command = new ArrayList<>(List.of("setpriv", "--reuid=" + user, "--regid=" + user,
                "--init-groups", "setsid", "--wait"));
        command.addAll(childJvm(args));
        Process process = childBuilder(command, askpass).start();
        process.getOutputStream().close();
        return process;
    }

    /** The child JVM's command line, as whichever user runs it, on the readable copy. */
    static List<String> childJvm(String... args) {
        List<String> command = new ArrayList<>(List.of(System.getProperty("java.home") + "/bin/java", "-Xcheck:jni",
                "--add-opens=java.base/java.io=ALL-UNNAMED",
                "-Djava.library.path=" + build.libraryDirectory(),
                "-cp", build.classPath(),
                AuthorizationChild.class.getName()));
        command.addAll(List.of(args));
        return command;
    }

    static ProcessBuilder childBuilder(List<String> command, Path askpass) {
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
        return builder;
    }

    static String valueOf(String key, String output) {
        return output.lines().filter(l -> l.startsWith(key + "=")).findFirst()
                .map(l -> l.substring(key.length() + 1)).orElseThrow(() -> new AssertionError("no " + key + " in:\n" + output));
    }

    static void assertLine(String expected, String output) {
        assertTrue(output.lines().anyMatch(expected::equals), "no line \"" + expected + "\" in:\n" + output);
    }

    @Test
    void anAdministratorIsGrantedThroughTheAskpassAndAHeldRightIsNotAskedAgain() throws Exception {
        assumeMachine();
        Path good = printing("good", ADMIN_PASSWORD);
        String out = runAs(ADMIN, good, "copy", "3", ADMIN_RIGHT).output();
        assertLine("copy=0", out);
        assertLine("held=0", out);
        assertLine("free=0", out);
        assertEquals(1, timesAsked(good), out);
        // The prompt says which program asks, as the kernel knows it (the launcher: a main class
        // is the process's word, not a file the JVM holds), and for what.
        String launcher = Path.of(System.getProperty("java.home"), "bin", "java").toRealPath().toString();
        assertEquals("Authentication is required for java to act as an administrator (" + ADMIN_RIGHT
                + "). Program: " + launcher + ". Password: ",
                Files.readString(Path.of(good + ".asked")).stripTrailing() + " ");
    }

    @Test
    void onATerminalTheTextualAgentAsksThere() throws Exception {
        assumeMachine();
        assumeTrue(Files.isExecutable(Path.of("/usr/bin/script")), "needs script (util-linux) for a terminal");
        // script gives the child a terminal of its own as its controlling terminal, and types
        // what this test writes to its standard input.
        List<String> asAdmin = new ArrayList<>(List.of("setpriv", "--reuid=" + ADMIN, "--regid=" + ADMIN,
                "--init-groups"));
        asAdmin.addAll(childJvm("copy", "3", ADMIN_RIGHT));
        String line = String.join(" ", asAdmin.stream().map(a -> "'" + a.replace("'", "'\\''") + "'").toList());
        Process process = childBuilder(List.of("script", "-qfec", line, "/dev/null"), null).start();
        StringBuffer seen = new StringBuffer();
        Thread reader = new Thread(() -> {
            try (var in = process.getInputStream()) {
                byte[] buffer = new byte[4096];
                for (int n; (n = in.read(buffer)) > 0; ) {
                    seen.append(new String(buffer, 0, n, StandardCharsets.UTF_8));
                }
            } catch (IOException e) {
                seen.append("\nread failed: ").append(e);
            }
        });
        reader.start();
        awaitAny(seen, process, "Password:", "Choose identity");
        if (!seen.toString().contains("Password:") && seen.toString().contains("Choose identity")) {
            // Several administrators on the machine: the agent asks which one authenticates.
            Matcher choice = Pattern.compile("(\\d+)\\.\\s+" + ADMIN + "\\s").matcher(seen);
            assertTrue(choice.find(), "the agent does not offer " + ADMIN + ":\n" + seen);
            process.getOutputStream().write((choice.group(1) + "\n").getBytes(StandardCharsets.UTF_8));
            process.getOutputStream().flush();
            awaitAny(seen, process, "Password:");
        }
        assertTrue(seen.toString().contains("Password:"), "no password prompt on the terminal:\n" + seen);
        // Typed only once asked: the agent flushes what was typed before it turned echo off.
        process.getOutputStream().write((ADMIN_PASSWORD + "\n").getBytes(StandardCharsets.UTF_8));
        process.getOutputStream().flush();
        assertTrue(process.waitFor(120, TimeUnit.SECONDS), "the child on the terminal did not finish:\n" + seen);
        reader.join(10_000);
        // The agent colours its banner: its escapes and the terminal's carriage returns go.
        String out = seen.toString().replace("\r", "").replaceAll("\u001B\\[[0-9;]*m", "");
        assertLine("copy=0", out);
        assertFalse(out.contains(ADMIN_PASSWORD), "the password was echoed:\n" + out);
    }

    /** Waits up to a minute for one of the texts to show in what the process printed. */
    static void awaitAny(StringBuffer seen, Process process, String... texts) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        while (process.isAlive() && System.nanoTime() < end) {
            String text = seen.toString();
            if (Stream.of(texts).anyMatch(text::contains)) {
                return;
            }
            Thread.sleep(50);
        }
    }

    @Test
    void failuresMapToTheirStatuses() throws Exception {
        assumeMachine();
        // A wrong password: denied. What the agent's helpers print on the way (polkit's helper
        // on the failed authentication, the askpass program on its standard error) never
        // reaches the application's streams.
        Path wrong = askpass("wrong", "echo askpass-noise >&2\nprintf '%s\\n' 'not the password'");
        String denied = runAs(ADMIN, wrong, "copy", "3", ADMIN_RIGHT).output();
        assertLine("copy=-60005", denied);
        assertTrue(timesAsked(wrong) >= 1);
        for (String noise : List.of("polkit-agent-helper-1", "pam_authenticate", "askpass-noise")) {
            assertFalse(denied.contains(noise), "\"" + noise + "\" reached the application:\n" + denied);
        }
        // Extend rights without interaction where polkit wants a password: never asked.
        Path unused = printing("unused", ADMIN_PASSWORD);
        assertLine("copy=-60007", runAs(ADMIN, unused, "copy", "2", ADMIN_RIGHT).output());
        assertEquals(0, timesAsked(unused));
        // Without extend rights a right not held is not obtained.
        assertLine("copy=-60005", runAs(ADMIN, unused, "copy", "1", ADMIN_RIGHT).output());
        assertEquals(0, timesAsked(unused));
        // A user who is no administrator, with the password of their own.
        Path plain = printing("plain", PLAIN_PASSWORD);
        String out = runAs(PLAIN, plain, "copy", "3", ADMIN_RIGHT).output();
        assertLine("copy=-60005", out);
        assertLine("held=-60005", out);
    }

    @Test
    void aCancelledAuthenticationIsCanceledAndExecuteAsRootSaysSoInOrder() throws Exception {
        assumeMachine();
        Path cancel = askpass("cancel", "exit 1");
        assertLine("copy=-60006", runAs(ADMIN, cancel, "copy", "3", ADMIN_RIGHT).output());
        Path marker = dir.resolve("not-started");
        String out = runAs(ADMIN, cancel, "executeAsRoot", "/usr/bin/touch", marker.toString()).output();
        String expected = "Creating authorizationAuthorization created - theStatus=0\n"
                + "Getting AuthorizationCopyRights\n"
                + "AuthorizationCopyRights returned -60006\n"
                + "Authorization cancelled\n";
        assertTrue(out.contains(expected), out);
        assertLine("result=2", out);
        assertFalse(Files.exists(marker));
    }

    @Test
    void noAgentAtAllCannotInteract() throws Exception {
        assumeMachine();
        // No askpass program and no terminal: nobody can ask the user.
        assertLine("copy=-60007", runAs(ADMIN, null, "copy", "3", ADMIN_RIGHT).output());
    }

    @Test
    void aToolStartsAsRootWithItsArgumentsExactlyAndItsOutputThroughThePipe() throws Exception {
        assumeMachine();
        Path good = printing("good-exec", ADMIN_PASSWORD);
        String out = runAs(ADMIN, good, "execute", "/usr/bin/id", "-u").output();
        assertLine("create=0", out);
        assertLine("execute=0", out);
        assertLine("output=0", out);
        // Three arguments, spaces and quotes untouched: no shell between.
        out = runAs(ADMIN, good, "execute", "/usr/bin/printf", "[%s]", "a  b", "\"q\" 'x' $HOME").output();
        assertLine("output=[a  b][\"q\" 'x' $HOME]", out);
        // The environment is reset, as sudo resets it.
        out = runAs(ADMIN, good, "execute", "/usr/bin/env").output();
        assertTrue(out.contains("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"), out);
        assertTrue(out.contains("SUDO_USER=" + ADMIN), out);
        assertFalse(out.contains("QUINTAVER_ASKPASS"), out);
        // A path that is not absolute is refused before anything starts.
        assertLine("execute=-60032", runAs(ADMIN, good, "execute", "id").output());
    }

    @Test
    void executeAsRootStartsTheToolWithOnlyTheFirstArgument() throws Exception {
        assumeMachine();
        Path good = printing("good-root", ADMIN_PASSWORD);
        Path marker = dir.resolve("started-as-root");
        String out = runAs(ADMIN, good, "executeAsRoot", "/usr/bin/touch", marker.toString(),
                dir.resolve("second-argument").toString()).output();
        assertTrue(out.contains("Creating authorizationAuthorization created - theStatus=0\n"
                + "Getting AuthorizationCopyRights\nAuthorizationCopyRights returned 0\n"
                + "Authorization successful\n"), out);
        assertLine("result=1", out);
        for (int i = 0; i < 100 && !Files.exists(marker); i++) {
            Thread.sleep(50); // the native does not wait for the tool
        }
        assertEquals(0, (int) Files.getAttribute(marker, "unix:uid"));
        assertFalse(Files.exists(dir.resolve("second-argument")));
    }

    @Test
    void anExternalFormIsRedeemedByItsUserOnlyAndCannotBeForged() throws Exception {
        assumeMachine();
        Path good = printing("good-form", ADMIN_PASSWORD);
        String out = runAs(ADMIN, good, "makeForm", ADMIN_RIGHT).output();
        assertLine("make=0", out);
        assertLine("length=32", out);
        String form = valueOf("form", out);
        // Another JVM of the same user starts a root tool with it, and is asked nothing.
        Path cancel = askpass("cancel-form", "exit 1");
        out = runAs(ADMIN, cancel, "redeem", form, "/usr/bin/id", "-u").output();
        assertLine("redeem=0", out);
        assertLine("output=0", out);
        assertEquals(0, timesAsked(cancel));
        // Only the first 32 bytes of a longer array are the form.
        assertLine("redeem=0", runAs(ADMIN, null, "redeem", form + "00ff00ff00ff00ff").output());
        // Another user, a forged form and an altered one are refused.
        assertLine("redeem=-60010", runAs(PLAIN, null, "redeem", form).output());
        String forged = HexFormat.of().formatHex(new java.security.SecureRandom().generateSeed(32));
        assertLine("redeem=-60010", runAs(ADMIN, null, "redeem", forged).output());
        char last = form.charAt(63);
        String altered = form.substring(0, 63) + (last == '0' ? '1' : '0');
        assertLine("redeem=-60010", runAs(ADMIN, null, "redeem", altered).output());
    }

    /** A site rule's answer for a named right, and what the user is asked for it. */
    record RuleCase(String right, String user, String password, String status, int prompts) {}

    @Test
    void eachSiteRuleIsDecidedOnceWithOnePromptAtMost() throws Exception {
        assumeMachine();
        RuleCase[] cases = {
            new RuleCase("com.quenlark.test.auth_admin", ADMIN, ADMIN_PASSWORD, "0", 1),
            new RuleCase("com.quenlark.test.auth_admin_keep", ADMIN, ADMIN_PASSWORD, "0", 1),
            new RuleCase("com.quenlark.test.auth_self", PLAIN, PLAIN_PASSWORD, "0", 1),
            new RuleCase("com.quenlark.test.no", ADMIN, ADMIN_PASSWORD, "-60005", 0),
        };
        for (RuleCase c : cases) {
            Path ask = printing("rule-" + c.right(), c.password());
            String out = runAs(c.user(), ask, "copy", "3", c.right()).output();
            assertLine("copy=" + c.status(), out);
            assertLine("held=" + c.status(), out); // a held right is answered by the reference
            assertEquals(c.prompts(), timesAsked(ask), c.right() + ":\n" + out);
        }
    }

    @Test
    void theAdministratorRightGrantedOnceStaysGrantedForTheStartAndTheForm() throws Exception {
        assumeMachine();
        assumeTrue(userExists(STRICT) && userExists(SELF) && userExists(OPS),
                "needs the rule users of tests/Security/polkit-fixture");
        // A password every time (auth_admin), the user's own (auth_self), none (a rule says yes):
        // the start uses what was granted, never a second decision that could only refuse.
        String[][] users = {{STRICT, "1"}, {SELF, "1"}, {OPS, "0"}};
        for (String[] user : users) {
            Path good = printing("start-" + user[0], OTHER_PASSWORD);
            String out = runAs(user[0], good, "execute", "/usr/bin/id", "-u").output();
            assertLine("create=0", out);
            assertLine("execute=0", out);
            assertLine("output=0", out);
            assertEquals(Integer.parseInt(user[1]), timesAsked(good), user[0] + ":\n" + out);
        }
        // The form made from the granted reference carries the right: another JVM of the user
        // starts a tool with it, and nobody is asked again.
        Path good = printing("form-" + STRICT, OTHER_PASSWORD);
        String out = runAs(STRICT, good, "makeForm", ADMIN_RIGHT).output();
        assertLine("make=0", out);
        assertEquals(1, timesAsked(good), out);
        Path cancel = askpass("cancel-" + STRICT, "exit 1");
        out = runAs(STRICT, cancel, "redeem", valueOf("form", out), "/usr/bin/id", "-u").output();
        assertLine("redeem=0", out);
        assertLine("execute=0", out);
        assertLine("output=0", out);
        assertEquals(0, timesAsked(cancel), out);
    }

    @Test
    void anAdministratorsRulesSeeTheRightsName() throws Exception {
        assumeMachine();
        Path good = printing("good-rules", ADMIN_PASSWORD);
        assertLine("copy=-60005", runAs(ADMIN, good, "copy", "3", "com.quenlark.test.denied").output());
        assertLine("copy=0", runAs(PLAIN, good, "copy", "3", "com.quenlark.test.allowed").output());
        assertEquals(0, timesAsked(good));
    }

    @Test
    void aClientKilledMidRequestLeavesTheAuthorityServingOthers() throws Exception {
        assumeMachine();
        // This client's check waits in the daemon for an askpass that takes its time.
        Path slow = askpass("slow", "sleep 3; exit 1");
        Process waiting = startAs(ADMIN, slow, "copy", "3", "com.quenlark.test.slow");
        for (int i = 0; i < 200 && timesAsked(slow) == 0; i++) {
            Thread.sleep(50);
        }
        assertEquals(1, timesAsked(slow));
        waiting.destroyForcibly();
        waiting.waitFor();
        assertLine("copy=0", runAs(PLAIN, null, "copy", "3", "com.quenlark.test.allowed").output());
        assertTrue(authority.isAlive());
    }

    /**
     * A caller that gives up while its password is being asked for takes the question with it:
     * polkit is told, and the agent ends the askpass program at once, not when the user would
     * have answered (up to ten minutes later).
     */
    @Test
    void aCallerThatGivesUpEndsTheQuestionAtOnce() throws Exception {
        assumeMachine();
        Path asking = writableByAll("asking.pid");
        Path slow = askpass("unanswered", "echo $$ >'" + asking + "'; exec sleep 120");
        Process waiting = startAs(ADMIN, slow, "copy", "3", "com.quenlark.test.slow");
        long pid = 0;
        for (int i = 0; i < 400 && pid == 0; i++) {
            String text = Files.readString(asking).strip();
            pid = text.isEmpty() ? 0 : Long.parseLong(text);
            Thread.sleep(50);
        }
        assertTrue(pid != 0, "the askpass program never ran");
        ProcessHandle askpass = ProcessHandle.of(pid).orElseThrow(() -> new AssertionError("askpass gone already"));
        waiting.destroyForcibly();
        waiting.waitFor();
        assertTrue(askpass.onExit().completeOnTimeout(null, 10, TimeUnit.SECONDS).get() != null || !askpass.isAlive(),
                "the askpass program still asks 10 s after its caller gave up");
        assertTrue(authority.isAlive());
    }

    /**
     * Questions the user leaves unanswered hold up no check that asks nobody: the daemon keeps
     * the checks that may ask apart from the quick ones, each with bounds of its own, so a quick
     * check of the same user goes out at once beside four open questions.
     */
    @Test
    void unansweredQuestionsLeaveQuickChecksAnswered() throws Exception {
        assumeMachine();
        Path asking = writableByAll("asking-many.pids");
        Path slow = askpass("unanswered-many", "echo $$ >>'" + asking + "'; exec sleep 120");
        List<Process> waiting = new ArrayList<>();
        List<String> outlived;
        try {
            for (int i = 0; i < 4; i++) {
                waiting.add(startAs(ADMIN, slow, "copy", "3", "com.quenlark.test.slow"));
            }
            for (int i = 0; i < 400 && Files.readAllLines(asking).size() < 2; i++) {
                Thread.sleep(50);
            }
            assertTrue(Files.readAllLines(asking).size() >= 2, "the askpass programs never ran");
            Thread.sleep(5000); // every question is out, or waits its turn in the daemon
            Process quick = startAs(ADMIN, null, "copy", "2", ADMIN_RIGHT);
            boolean ended = quick.waitFor(30, TimeUnit.SECONDS);
            if (!ended) {
                quick.destroyForcibly();
                quick.waitFor();
            }
            assertTrue(ended, "a check that asks nobody still waited behind unanswered questions after 30 s");
            String text = new String(quick.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            assertTrue(text.contains("copy=" + AuthorizationStatus.errAuthorizationInteractionNotAllowed), text);
        } finally {
            for (Process process : waiting) {
                process.destroyForcibly();
                process.waitFor();
            }
            outlived = endAgentsOf(waiting);
        }
        assertTrue(outlived.isEmpty(), "agents outlived the processes they served: " + outlived);
        assertTrue(authority.isAlive());
    }

    /**
     * Waits up to 15 s for the agents of the ended processes to leave, as they do when the
     * process they serve has gone (polkitd cancelling their questions meanwhile); one still
     * there after that is ended, so that no process of the test user outlives the suite, and
     * its command line is in the list returned.
     */
    static List<String> endAgentsOf(List<Process> ended) throws InterruptedException {
        List<String> served = ended.stream().map(p -> "--pid " + p.pid() + " ").toList();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(15);
        Map<Long, String> left;
        do {
            left = new TreeMap<>();
            for (Map.Entry<Long, String> process : commandLines().entrySet()) {
                String command = process.getValue();
                if (command.contains("authorization-agent") && served.stream().anyMatch(command::contains)) {
                    left.put(process.getKey(), command);
                }
            }
            if (!left.isEmpty()) {
                Thread.sleep(100);
            }
        } while (!left.isEmpty() && System.nanoTime() < deadline);
        for (long pid : left.keySet()) {
            ProcessHandle.of(pid).ifPresent(ProcessHandle::destroyForcibly);
        }
        return new ArrayList<>(left.values());
    }

    /**
     * Every process's command line, its arguments joined by spaces, read from /proc (the JDK's
     * ProcessHandle.Info overflows its JNI local frame on long command lines under -Xcheck:jni).
     */
    static Map<Long, String> commandLines() {
        Map<Long, String> lines = new TreeMap<>();
        try (Stream<Path> entries = Files.list(Path.of("/proc"))) {
            for (Path entry : (Iterable<Path>) entries::iterator) {
                String name = entry.getFileName().toString();
                if (!name.chars().allMatch(Character::isDigit)) {
                    continue;
                }
                try {
                    byte[] raw = Files.readAllBytes(entry.resolve("cmdline"));
                    lines.put(Long.parseLong(name), new String(raw, StandardCharsets.UTF_8).replace('\0', ' '));
                } catch (IOException gone) {
                    // the process ended meanwhile
                }
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return lines;
    }

    @Test
    void rootIsGrantedWithoutAskingAndFreeTakesTheBareHandleOnce() {
        assumeTrue(Privileges.isRoot(), "needs root");
        AuthorizationRef ref = new AuthorizationRef();
        AuthorizationRight admin = new AuthorizationRight(ADMIN_RIGHT);
        admin.value = new byte[] {1, 2, 3, 4, 5};
        admin.flags = -1;
        assertEquals(0, security.AuthorizationCreate(new AuthorizationRight[] {admin}, 3, ref));
        assertNotEquals(0, ref.refID);
        assertArrayEquals(new byte[] {1, 2, 3, 4, 5}, admin.value);
        assertEquals(0, security.AuthorizationCopyRights(ref, null, 0));
        assertEquals(0, security.AuthorizationCopyRights(ref, new AuthorizationRight[0], 0));
        assertEquals(0, security.AuthorizationCopyRights(ref, new AuthorizationRight[] {admin}, 0));
        assertEquals(0, security.AuthorizationFree(ref.refID, 0));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef, security.AuthorizationFree(ref.refID, 0));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef, security.AuthorizationCopyRights(ref, null, 0));
        // executeAsRoot with no argument to take passes none instead of reading past the array
        // (root is granted; without a daemon on the default socket nothing starts).
        assertEquals(1, security.executeAsRoot("/bin/true", null));
        assertEquals(1, security.executeAsRoot("/bin/true", new String[0]));
        assertEquals(1, security.executeAsRoot("/bin/true", new String[] {null}));
    }

    @Test
    void callersMistakesGiveStatusesAndNothingPending() {
        AuthorizationRef ref = new AuthorizationRef();
        assertEquals(0, security.AuthorizationCreate(null, 0, ref));
        int before = ref.refID;
        // A failing create leaves refID alone.
        assertEquals(AuthorizationStatus.errAuthorizationInvalidFlags, security.AuthorizationCreate(null, 1 << 20, ref));
        assertEquals(before, ref.refID);
        AuthorizationRight unnamed = new AuthorizationRight();
        AuthorizationRight[][] badSets = {{unnamed}, {null}, {new AuthorizationRight("ok"), null}};
        for (AuthorizationRight[] bad : badSets) {
            assertEquals(AuthorizationStatus.errAuthorizationInvalidSet, security.AuthorizationCopyRights(ref, bad, 3));
            assertEquals(AuthorizationStatus.errAuthorizationInvalidSet, security.AuthorizationCreate(bad, 3, ref));
        }
        assertEquals(before, ref.refID);
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef, security.AuthorizationCopyRights(null, null, 0));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef, security.AuthorizationCreate(null, 0, null));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef,
                security.AuthorizationMakeExternalForm(null, new AuthorizationExternalForm()));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef, security.AuthorizationMakeExternalForm(ref, null));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef,
                security.AuthorizationCreateFromExternalForm(null, new AuthorizationRef()));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef,
                security.AuthorizationCreateFromExternalForm(new AuthorizationExternalForm(), new AuthorizationRef()));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef,
                security.AuthorizationExecuteWithPrivileges(null, "/bin/true", 0, null, null));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidPointer,
                security.AuthorizationExecuteWithPrivileges(ref, "/bin/true", 0, new String[] {"a", null}, null));
        assertEquals(AuthorizationStatus.errAuthorizationInvalidRef, security.AuthorizationFree(0, 0));
        assertEquals(0, security.AuthorizationFree(ref.refID, 8));
    }

    @Test
    void aShortExternalFormLeavesTheVmsExceptionAndTouchesNoHolder() {
        AuthorizationExternalForm form = new AuthorizationExternalForm();
        form.externalFormBytes = new byte[31];
        AuthorizationRef out = new AuthorizationRef();
        assertThrows(ArrayIndexOutOfBoundsException.class,
                () -> security.AuthorizationCreateFromExternalForm(form, out));
        assertEquals(0, out.refID);
    }
}
