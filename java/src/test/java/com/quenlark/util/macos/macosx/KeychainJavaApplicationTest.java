// SPDX-License-Identifier: Apache-2.0
// Java programs as applications of their own (java/CMakeLists.txt runs this suite under
// tests/support/secret-service-session): an item that trusts one Java program is not read by
// another without the user's word, though both run on the same JVM. Each program is a child
// JVM: jars run with -jar (named by the jar the JVM holds, read from the JVM's own descriptor),
// and main classes of the test jar, of its copies (one through a class path wildcard) and of a
// class directory, which the JVM holds no file of and which are asked about. A jar swapped
// under the JVM is still the one it runs; a jar signed with jarsigner is its signer's, through
// rebuilds.
package com.quenlark.util.macos.macosx;

import static com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines.errSecAuthFailed;
import static com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines.errSecInteractionNotAllowed;
import static com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines.errSecParam;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.SecretTool;
import com.quenlark.util.macos.macosx.signedchild.SignedKeychainChild;
import java.io.BufferedReader;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import java.util.stream.Collectors;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Which Java program a trusted application names, and what that keeps from the others. */
class KeychainJavaApplicationTest {
    static final MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();
    static final String CHILD_FILE = KeychainChild.class.getName().replace('.', '/') + ".class";
    static final String OTHER_FILE = KeychainChild.Other.class.getName().replace('.', '/') + ".class";

    @TempDir
    static Path dir;

    /** The ways of running a Java program that the test compares. */
    enum Program {
        /** A jar run with -jar (its manifest names the main class and the rest of the path). */
        DASH_JAR,
        /** The same jar's copy at another path, run with -jar. */
        COPIED_DASH_JAR,
        /** KeychainChild from the test jar, as the suite's class path has it. */
        TEST_JAR,
        /** The test jar's copy at another path, first on the class path. */
        COPIED_JAR,
        /** Another copy, the only jar of a folder named by a wildcard ("folder/*"). */
        WILDCARD,
        /** KeychainChild's class file in a class directory first on the class path. */
        CLASS_DIRECTORY,
        /** Another main class of that directory. */
        OTHER_CLASS;

        /** Whether the program is named: only a jar its launcher runs with -jar and holds. */
        boolean named() {
            return this == DASH_JAR || this == COPIED_DASH_JAR;
        }
    }

    @BeforeAll
    static void programs() throws Exception {
        String missing = System.getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        assumeTrue(missing == null, "no private Secret Service: " + missing);
        assumeTrue(System.getenv("QUINTAVER_KEYRING_PID") != null,
                "no private Secret Service: run under tests/support/secret-service-session");
        Path testJar = codeSource(KeychainChild.class);
        assumeTrue(Files.isRegularFile(testJar), "the test classes are not in a jar: " + testJar);
        Files.copy(testJar, dir.resolve("copied.jar"));
        Files.createDirectories(dir.resolve("wild"));
        Files.copy(testJar, dir.resolve("wild").resolve("wild.jar"));
        Path classes = dir.resolve("classes");
        for (String file : List.of(CHILD_FILE, OTHER_FILE)) {
            Path target = classes.resolve(file);
            Files.createDirectories(target.getParent());
            try (InputStream in = KeychainChild.class.getClassLoader().getResourceAsStream(file)) {
                Files.copy(in, target);
            }
        }
        writeRunJar(dir.resolve("run.jar"), KeychainChild.class, Map.of());
        Files.copy(dir.resolve("run.jar"), dir.resolve("run-copy.jar"));
    }

    /** A jar to run with -jar, in the test's folder (ChildJvm.writeRunnableJar). */
    static void writeRunJar(Path target, Class<?> mainClass, Map<String, String> extra) throws Exception {
        ChildJvm.writeRunnableJar(target, mainClass, extra);
    }

    @BeforeEach
    void clear() throws Exception {
        while (SecretTool.run("", "search", "test", "javaapp").output().contains("secret")) {
            SecretTool.run("", "clear", "test", "javaapp");
        }
    }

    static Path codeSource(Class<?> type) throws Exception {
        return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    static String classPath() {
        return System.getProperty("quintaver.classpath");
    }

    /** The jar a program is named by. */
    static Path namedFile(Program program) throws Exception {
        return switch (program) {
            case DASH_JAR -> dir.resolve("run.jar").toRealPath();
            case COPIED_DASH_JAR -> dir.resolve("run-copy.jar").toRealPath();
            default -> throw new IllegalArgumentException(program + " is named by no file");
        };
    }

    /** A child JVM running the jar with -jar, with KeychainChild's command. */
    static ProcessBuilder dashJar(Path jar, String... args) {
        return cleaned(ChildJvm.jarBuilder(jar, args));
    }

    /** The builder without the askpass settings of this JVM's environment. */
    static ProcessBuilder cleaned(ProcessBuilder builder) {
        builder.environment().keySet().removeAll(
                List.of("QUINTAVER_ASKPASS", "QUINTAVER_ASKPASS_REQUIRE", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE"));
        return builder;
    }

    /** The program's child JVM, running KeychainChild's command. */
    static ProcessBuilder child(Program program, String... args) {
        String library = ChildJvm.libraryDirectory();
        return cleaned(switch (program) {
            case DASH_JAR -> dashJar(dir.resolve("run.jar"), args);
            case COPIED_DASH_JAR -> dashJar(dir.resolve("run-copy.jar"), args);
            case TEST_JAR -> ChildJvm.builder(KeychainChild.class, args);
            case COPIED_JAR -> ChildJvm.builder(dir.resolve("copied.jar") + ":" + classPath(), library,
                    KeychainChild.class, args);
            case WILDCARD -> ChildJvm.builder(dir.resolve("wild") + "/*:" + classPath(), library,
                    KeychainChild.class, args);
            case CLASS_DIRECTORY -> ChildJvm.builder(dir.resolve("classes") + ":" + classPath(), library,
                    KeychainChild.class, args);
            case OTHER_CLASS -> ChildJvm.builder(dir.resolve("classes") + ":" + classPath(), library,
                    KeychainChild.Other.class, args);
        });
    }

    /** What the child printed itself (the natives' own progress lines left out); it must end well. */
    static String run(ProcessBuilder builder, Map<String, String> environment) throws Exception {
        builder.environment().putAll(environment);
        ChildJvm.Result result = ChildJvm.run(builder);
        assertEquals(0, result.exitCode(), builder.command() + ": " + result.output());
        return result.output().lines().filter(line -> line.matches("(self|status|trusted) .*"))
                .collect(Collectors.joining("\n"));
    }

    static String run(Program program, Map<String, String> environment, String... args) throws Exception {
        return run(child(program, args), environment);
    }

    static String find(ProcessBuilder builder) throws Exception {
        return run(builder, Map.of());
    }

    static String find(Program program, Map<String, String> environment) throws Exception {
        return run(program, environment, "find", "java.example", "ann");
    }

    static void storeItem() throws Exception {
        SecretTool.store("secret", "test", "javaapp", "service", "java.example", "username", "ann");
    }

    static final String READ = "status 0 password secret";
    static final String ASKED = "status " + errSecInteractionNotAllowed;

    @Test
    void onlyAJarTheLauncherHoldsIsNamed() throws Exception {
        for (Program program : Program.values()) {
            String expected = program.named() ? "self " + namedFile(program) : "status " + errSecParam;
            assertEquals(expected, run(program, Map.of(), "whoami"), program.name());
        }
        // This JVM runs JUnit's console launcher with -jar.
        List<String> arguments = List.of(ProcessHandle.current().info().arguments().orElseThrow());
        int jar = arguments.indexOf("-jar");
        assumeTrue(jar >= 0, "this JVM was not started with -jar: " + arguments);
        SecReference self = new SecReference();
        assertEquals(0, sec.SecTrustedApplicationCreateFromPath(null, self));
        assertEquals(Path.of(arguments.get(jar + 1)).toRealPath().toString(),
                new String(sec.SecTrustedApplicationCopyData(self), StandardCharsets.UTF_8));
        sec.SecKeyChainItemRefRelease(self.ref);
    }

    @Test
    void anItemTrustingOneJavaProgramIsNotReadByAnother() throws Exception {
        for (Program owner : List.of(Program.DASH_JAR, Program.COPIED_DASH_JAR)) {
            clear();
            storeItem();
            String trusted = run(owner, Map.of(), "trust-self", "java.example", "ann");
            for (Program reader : Program.values()) {
                assertEquals(reader == owner ? READ : ASKED, find(reader, Map.of()),
                        owner + " trusted, " + reader + " reads");
            }
            assertEquals("trusted " + namedFile(owner), trusted);
            // Nor by this JVM.
            KeychainItem item = new KeychainItem();
            assertEquals(errSecInteractionNotAllowed, sec.SecKeychainFindGenericPassword(0, "java.example", "ann", item));
        }
        // A program that is not named cannot be trusted as itself.
        clear();
        storeItem();
        ChildJvm.Result unnamed = ChildJvm.run(child(Program.TEST_JAR, "trust-self", "java.example", "ann"));
        assertEquals(1, unnamed.exitCode(), unnamed.output());
        assertTrue(unnamed.output().contains("this application: " + errSecParam), unnamed.output());
    }

    @Test
    void anotherJavaProgramIsAskedAbout() throws Exception {
        storeItem();
        run(Program.DASH_JAR, Map.of(), "trust-self", "java.example", "ann");
        Path questions = dir.resolve("questions");
        Files.deleteIfExists(questions);
        for (Program reader : List.of(Program.COPIED_DASH_JAR, Program.TEST_JAR)) {
            for (int answer : new int[] {1, 0}) {
                Path askpass = dir.resolve("askpass" + answer);
                Files.writeString(askpass, "#!/bin/sh\n[ \"$SSH_ASKPASS_PROMPT\" = confirm ] || exit 9\n"
                        + "printf '%s\\n' \"$1\" >> '" + questions + "'\nexit " + answer + "\n");
                Files.setPosixFilePermissions(askpass, PosixFilePermissions.fromString("rwx------"));
                Map<String, String> environment =
                        Map.of("SSH_ASKPASS", askpass.toString(), "SSH_ASKPASS_REQUIRE", "force");
                assertEquals(answer == 0 ? READ : "status " + errSecAuthFailed, find(reader, environment),
                        reader.name());
            }
        }
        String asked = Files.readString(questions);
        assertTrue(asked.contains("Allow " + namedFile(Program.COPIED_DASH_JAR) + " to read the keychain item"),
                asked);
        assertTrue(asked.contains("Allow this application to read the keychain item"), asked);
    }

    /**
     * The item trusts a jar; another jar is put at its path and run, and once the JVM holds it
     * the trusted jar is put back at the path. The JVM runs the other jar still, and is asked
     * about.
     */
    @Test
    void aJarSwappedUnderTheJvmIsTheOneItRuns() throws Exception {
        Path trusted = dir.resolve("swapped.jar");
        Path aside = dir.resolve("swapped.jar.aside");
        Files.copy(dir.resolve("run.jar"), trusted, StandardCopyOption.REPLACE_EXISTING);
        storeItem();
        assertEquals("trusted " + trusted.toRealPath(),
                find(dashJar(trusted, "trust-self", "java.example", "ann")));
        Files.move(trusted, aside);
        writeRunJar(trusted, KeychainChild.class, Map.of("other.txt", "another program"));
        Path go = dir.resolve("go");
        Files.deleteIfExists(go);
        Process process = dashJar(trusted, "find-after", go.toString(), "java.example", "ann").start();
        try (BufferedReader out = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
            List<String> lines = new ArrayList<>();
            for (String line = out.readLine(); line != null && !line.equals("waiting"); line = out.readLine()) {
                lines.add(line);
            }
            // The JVM runs its jar's main class, so it holds that jar: now the trusted one is
            // put back at the path.
            Files.move(aside, trusted, StandardCopyOption.REPLACE_EXISTING);
            Files.createFile(go);
            for (String line = out.readLine(); line != null; line = out.readLine()) {
                lines.add(line);
            }
            assertTrue(process.waitFor(60, TimeUnit.SECONDS), "the child did not finish");
            String output = String.join("\n", lines);
            ChildJvm.assertNoJniWarnings(output);
            assertEquals(0, process.exitValue(), output);
            assertTrue(lines.contains(ASKED), output);
        } finally {
            process.destroyForcibly();
        }
        // The trusted jar itself, at that path, reads it.
        assertEquals(READ, find(dashJar(trusted, "find", "java.example", "ann")));
    }

    /** Runs one of the JDK's tools (keytool, jarsigner), which must succeed. */
    static void jdkTool(String... command) throws Exception {
        List<String> line = new ArrayList<>(List.of(command));
        line.set(0, System.getProperty("java.home") + "/bin/" + command[0]);
        ChildJvm.Result result = ChildJvm.run(new ProcessBuilder(line).redirectErrorStream(true));
        assertEquals(0, result.exitCode(), line + ": " + result.output());
    }

    static void sign(Path jar, Path signed, String alias) throws Exception {
        jdkTool("jarsigner", "-keystore", dir.resolve("keys.p12").toString(), "-storepass", "secret123",
                "-signedjar", signed.toString(), jar.toString(), alias);
    }

    /**
     * An item trusting a jar signed with jarsigner is read by its rebuild signed by the same key
     * (another file, elsewhere), and asked about by the rebuild signed by another key, by a
     * signed jar with an entry added since, and by the same program unsigned.
     */
    @Test
    void aSignedJarIsItsSignersThroughRebuilds() throws Exception {
        Path keys = dir.resolve("keys.p12");
        Files.deleteIfExists(keys);
        for (String alias : List.of("alpha", "beta")) {
            jdkTool("keytool", "-genkeypair", "-keystore", keys.toString(), "-storetype", "PKCS12",
                    "-storepass", "secret123", "-alias", alias, "-dname", "CN=" + alias, "-keyalg", "RSA",
                    "-keysize", "2048", "-validity", "30");
        }
        Path first = dir.resolve("first.jar");
        Path rebuilt = dir.resolve("rebuilt.jar");
        // Signed classes in a package of their own (SignedKeychainChild).
        writeRunJar(first, SignedKeychainChild.class, Map.of("version.txt", "1"));
        writeRunJar(rebuilt, SignedKeychainChild.class,
                Map.of("version.txt", "2", "more.txt", "what the rebuild added"));
        Map<String, Path> jars = new LinkedHashMap<>();
        jars.put("signed", dir.resolve("signed.jar"));
        jars.put("rebuilt and signed by the same key", dir.resolve("signed-again.jar"));
        jars.put("rebuilt and signed by another key", dir.resolve("signed-other.jar"));
        jars.put("signed, with an entry added since", dir.resolve("signed-added.jar"));
        jars.put("rebuilt, unsigned", rebuilt);
        sign(first, jars.get("signed"), "alpha");
        sign(rebuilt, jars.get("rebuilt and signed by the same key"), "alpha");
        sign(rebuilt, jars.get("rebuilt and signed by another key"), "beta");
        addEntry(jars.get("signed"), jars.get("signed, with an entry added since"), "added.txt");

        storeItem();
        assertEquals("trusted " + jars.get("signed").toRealPath(),
                find(dashJar(jars.get("signed"), "trust-self", "java.example", "ann")));
        Map<String, String> expected = Map.of("signed", READ, "rebuilt and signed by the same key", READ);
        for (Map.Entry<String, Path> jar : jars.entrySet()) {
            assertEquals(expected.getOrDefault(jar.getKey(), ASKED),
                    find(dashJar(jar.getValue(), "find", "java.example", "ann")), jar.getKey());
        }
    }

    /** A copy of the jar with one more entry, its signature files kept as they were. */
    static void addEntry(Path jar, Path target, String name) throws Exception {
        try (JarFile in = new JarFile(jar.toFile(), false);
             JarOutputStream out = new JarOutputStream(Files.newOutputStream(target))) {
            for (JarEntry entry : in.stream().toList()) {
                out.putNextEntry(new JarEntry(entry.getName()));
                try (InputStream data = in.getInputStream(entry)) {
                    data.transferTo(out);
                }
                out.closeEntry();
            }
            out.putNextEntry(new JarEntry(name));
            out.write("not signed".getBytes(StandardCharsets.UTF_8));
            out.closeEntry();
        }
    }
}
