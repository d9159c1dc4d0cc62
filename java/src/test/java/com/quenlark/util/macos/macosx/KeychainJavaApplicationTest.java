// Java programs as applications of their own (java/CMakeLists.txt runs this suite under
// tests/support/secret-service-session): an item that trusts one Java program is not read by
// another without the user's word, though both run on the same JVM. Each program is a child
// JVM: the test jar's main class, the same jar at other paths (one through a class path
// wildcard), a jar run with -jar, and main classes of a class directory.
package com.quenlark.util.macos.macosx;

import static com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines.errSecAuthFailed;
import static com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines.errSecInteractionNotAllowed;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.SecretTool;
import java.io.InputStream;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.jar.Attributes;
import java.util.jar.JarEntry;
import java.util.jar.JarOutputStream;
import java.util.jar.Manifest;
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
        /** KeychainChild from the test jar, as the suite's class path has it. */
        TEST_JAR,
        /** The same jar's copy at another path, first on the class path. */
        COPIED_JAR,
        /** Another copy, the only jar of a folder named by a wildcard ("folder/*"). */
        WILDCARD,
        /** A jar run with -jar (its manifest names the main class and the rest of the path). */
        DASH_JAR,
        /** KeychainChild's class file in a class directory first on the class path. */
        CLASS_DIRECTORY,
        /** Another main class of that directory. */
        OTHER_CLASS,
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
        // The jar run with -jar holds the main class; the rest comes through its Class-Path,
        // relative to the jar's folder.
        Manifest manifest = new Manifest();
        Attributes main = manifest.getMainAttributes();
        main.put(Attributes.Name.MANIFEST_VERSION, "1.0");
        main.put(Attributes.Name.MAIN_CLASS, KeychainChild.class.getName());
        List<String> rest = new ArrayList<>();
        for (String entry : classPath().split(":")) {
            Path path = Path.of(entry).toAbsolutePath();
            String relative = dir.relativize(path).toString() + (Files.isDirectory(path) ? "/" : "");
            rest.add(new URI(null, null, relative, null).getRawPath());
        }
        main.put(Attributes.Name.CLASS_PATH, String.join(" ", rest));
        try (JarOutputStream jar = new JarOutputStream(Files.newOutputStream(dir.resolve("run.jar")), manifest);
             InputStream in = KeychainChild.class.getClassLoader().getResourceAsStream(CHILD_FILE)) {
            jar.putNextEntry(new JarEntry(CHILD_FILE));
            in.transferTo(jar);
            jar.closeEntry();
        }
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

    /** The file a program is named by. */
    static Path namedFile(Program program) throws Exception {
        return switch (program) {
            case TEST_JAR -> codeSource(KeychainChild.class).toRealPath();
            case COPIED_JAR -> dir.resolve("copied.jar").toRealPath();
            case WILDCARD -> dir.resolve("wild").resolve("wild.jar").toRealPath();
            case DASH_JAR -> dir.resolve("run.jar").toRealPath();
            case CLASS_DIRECTORY -> dir.resolve("classes").resolve(CHILD_FILE).toRealPath();
            case OTHER_CLASS -> dir.resolve("classes").resolve(OTHER_FILE).toRealPath();
        };
    }

    /** The program's child JVM, running KeychainChild's command. */
    static ProcessBuilder child(Program program, String... args) {
        String library = ChildJvm.libraryDirectory();
        return switch (program) {
            case TEST_JAR -> ChildJvm.builder(KeychainChild.class, args);
            case COPIED_JAR -> ChildJvm.builder(dir.resolve("copied.jar") + ":" + classPath(), library,
                    KeychainChild.class, args);
            case WILDCARD -> ChildJvm.builder(dir.resolve("wild") + "/*:" + classPath(), library,
                    KeychainChild.class, args);
            case CLASS_DIRECTORY -> ChildJvm.builder(dir.resolve("classes") + ":" + classPath(), library,
                    KeychainChild.class, args);
            case OTHER_CLASS -> ChildJvm.builder(dir.resolve("classes") + ":" + classPath(), library,
                    KeychainChild.Other.class, args);
            case DASH_JAR -> {
                List<String> command = new ArrayList<>(List.of(System.getProperty("java.home") + "/bin/java",
                        "-Xcheck:jni", "-Djava.library.path=" + library, "-jar", dir.resolve("run.jar").toString()));
                command.addAll(List.of(args));
                yield new ProcessBuilder(command).redirectErrorStream(true);
            }
        };
    }

    /** What the program printed, run with the environment added. */
    static String run(Program program, Map<String, String> environment, String... args) throws Exception {
        ProcessBuilder builder = child(program, args);
        builder.environment().keySet().removeAll(
                List.of("QUINTAVER_ASKPASS", "QUINTAVER_ASKPASS_REQUIRE", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE"));
        builder.environment().putAll(environment);
        ChildJvm.Result result = ChildJvm.run(builder);
        assertEquals(0, result.exitCode(), program + ": " + result.output());
        // The lines the child printed itself (the natives' own progress lines left out).
        return result.output().lines().filter(line -> line.matches("(self|status|trusted) .*"))
                .collect(Collectors.joining("\n"));
    }

    static String find(Program program, Map<String, String> environment) throws Exception {
        return run(program, environment, "find", "java.example", "ann");
    }

    @Test
    void eachProgramIsNamedByItsOwnFile() throws Exception {
        for (Program program : Program.values()) {
            assertEquals("self " + namedFile(program), run(program, Map.of(), "whoami"), program.name());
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
        for (Program owner : List.of(Program.TEST_JAR, Program.DASH_JAR, Program.CLASS_DIRECTORY)) {
            clear();
            SecretTool.store("secret", "test", "javaapp", "service", "java.example", "username", "ann");
            String trusted = run(owner, Map.of(), "trust-self", "java.example", "ann");
            for (Program reader : Program.values()) {
                String expected = reader == owner ? "status 0 password secret"
                        : "status " + errSecInteractionNotAllowed;
                assertEquals(expected, find(reader, Map.of()), owner + " trusted, " + reader + " reads");
            }
            assertEquals("trusted " + namedFile(owner), trusted);
            // Nor by this JVM.
            KeychainItem item = new KeychainItem();
            assertEquals(errSecInteractionNotAllowed, sec.SecKeychainFindGenericPassword(0, "java.example", "ann", item));
        }
    }

    @Test
    void anotherJavaProgramIsAskedAbout() throws Exception {
        SecretTool.store("secret", "test", "javaapp", "service", "java.example", "username", "ann");
        run(Program.TEST_JAR, Map.of(), "trust-self", "java.example", "ann");
        Path questions = dir.resolve("questions");
        for (int answer : new int[] {1, 0}) {
            Path askpass = dir.resolve("askpass" + answer);
            Files.writeString(askpass, "#!/bin/sh\n[ \"$SSH_ASKPASS_PROMPT\" = confirm ] || exit 9\n"
                    + "printf '%s\\n' \"$1\" >> '" + questions + "'\nexit " + answer + "\n");
            Files.setPosixFilePermissions(askpass, PosixFilePermissions.fromString("rwx------"));
            Map<String, String> environment = Map.of("SSH_ASKPASS", askpass.toString(), "SSH_ASKPASS_REQUIRE", "force");
            assertEquals(answer == 0 ? "status 0 password secret" : "status " + errSecAuthFailed,
                    find(Program.COPIED_JAR, environment));
        }
        String asked = Files.readString(questions);
        assertTrue(asked.contains("Allow " + namedFile(Program.COPIED_JAR) + " to read the keychain item"), asked);
    }
}
