// SPDX-License-Identifier: Apache-2.0
// Test support: a child JVM under -Xcheck:jni for tests that change the whole process, failing
// on the JNI warning lines that java/run-junit fails on.
package com.quenlark.testsupport;

import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.jar.Attributes;
import java.util.jar.JarEntry;
import java.util.jar.JarOutputStream;
import java.util.jar.Manifest;
import java.util.regex.Pattern;

/**
 * Runs a main class in a fresh JVM with the library and the test classpath, under
 * -Xcheck:jni, for tests whose subject acts on the whole process (identity setters). A JNI
 * warning in the child's output fails the test, as it does in the test's own JVM.
 */
public final class ChildJvm {
    /** What the child printed (stdout and stderr together) and how it ended. */
    public record Result(int exitCode, String output) {}

    /**
     * What -Xcheck:jni prints when a native misuses JNI: the extended regular expressions of
     * java/jni-warnings.pattern, one a line, the file java/run-junit fails its own JVM on and
     * names in the property quintaver.jniWarnings. Read when first needed.
     */
    private static final class JniWarnings {
        static final Pattern PATTERN = jniWarningPattern();
    }

    private ChildJvm() {}

    public static String libraryDirectory() {
        return System.getProperty("quintaver.libdir");
    }

    public static String binDirectory() {
        return System.getProperty("quintaver.bindir");
    }

    /**
     * A child JVM's command, ready to start (add environment or redirections first). The child
     * starts with this JVM's whole environment, so in the sanitize build it runs with the same
     * preloaded sanitizer runtimes and options as its parent (java/run-junit sets them); add
     * to the environment, never clear it.
     */
    public static ProcessBuilder builder(Class<?> mainClass, String... args) {
        return builder(System.getProperty("quintaver.classpath"), libraryDirectory(), mainClass, args);
    }

    /**
     * As {@link #builder(Class, String...)}, with a class path and a {@code java.library.path}
     * of the caller's, for tests of how the library is found.
     */
    public static ProcessBuilder builder(String classPath, String libraryPath, Class<?> mainClass,
                                         String... args) {
        List<String> command = new ArrayList<>(List.of(
                System.getProperty("java.home") + "/bin/java", "-Xcheck:jni",
                "-Djava.library.path=" + libraryPath, "-cp", classPath, mainClass.getName()));
        command.addAll(List.of(args));
        return new ProcessBuilder(command).redirectErrorStream(true);
    }

    /**
     * Writes a jar to run with -jar, the way the keychain knows a Java program by its own file:
     * the main class's file and the extra entries (name and text); the rest of the program (the
     * test class path) comes through its Class-Path, relative to the jar's folder.
     */
    public static void writeRunnableJar(Path target, Class<?> mainClass, Map<String, String> extra)
            throws IOException {
        Manifest manifest = new Manifest();
        Attributes main = manifest.getMainAttributes();
        main.put(Attributes.Name.MANIFEST_VERSION, "1.0");
        main.put(Attributes.Name.MAIN_CLASS, mainClass.getName());
        Path folder = target.toAbsolutePath().getParent();
        List<String> rest = new ArrayList<>();
        for (String entry : System.getProperty("quintaver.classpath").split(":")) {
            Path path = Path.of(entry).toAbsolutePath();
            String relative = folder.relativize(path).toString() + (Files.isDirectory(path) ? "/" : "");
            try {
                rest.add(new URI(null, null, relative, null).getRawPath());
            } catch (URISyntaxException e) {
                throw new IOException(e);
            }
        }
        main.put(Attributes.Name.CLASS_PATH, String.join(" ", rest));
        String mainFile = mainClass.getName().replace('.', '/') + ".class";
        try (JarOutputStream jar = new JarOutputStream(Files.newOutputStream(target), manifest);
             InputStream in = mainClass.getClassLoader().getResourceAsStream(mainFile)) {
            jar.putNextEntry(new JarEntry(mainFile));
            in.transferTo(jar);
            jar.closeEntry();
            for (Map.Entry<String, String> entry : extra.entrySet()) {
                jar.putNextEntry(new JarEntry(entry.getKey()));
                jar.write(entry.getValue().getBytes(StandardCharsets.UTF_8));
                jar.closeEntry();
            }
        }
    }

    /** A child JVM running the jar with -jar (see {@link #builder(Class, String...)}). */
    public static ProcessBuilder jarBuilder(Path jar, String... args) {
        List<String> command = new ArrayList<>(List.of(System.getProperty("java.home") + "/bin/java",
                "-Xcheck:jni", "-Djava.library.path=" + libraryDirectory(), "-jar", jar.toString()));
        command.addAll(List.of(args));
        return new ProcessBuilder(command).redirectErrorStream(true);
    }

    /** Runs the child to its end and gives back what it printed and its exit code. */
    public static Result run(Class<?> mainClass, String... args) throws IOException, InterruptedException {
        return run(builder(mainClass, args));
    }

    /** Runs a child made by a builder to its end. */
    public static Result run(ProcessBuilder builder) throws IOException, InterruptedException {
        Process process = builder.start();
        byte[] output = process.getInputStream().readAllBytes();
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException("child JVM did not finish: " + builder.command());
        }
        String text = new String(output, StandardCharsets.UTF_8);
        assertNoJniWarnings(text);
        return new Result(process.exitValue(), text);
    }

    /** Fails when a child's output holds a line that -Xcheck:jni prints for a JNI misuse. */
    public static void assertNoJniWarnings(String output) {
        if (JniWarnings.PATTERN.matcher(output).find()) {
            throw new AssertionError("the child JVM printed JNI warnings:\n" + output);
        }
    }

    private static Pattern jniWarningPattern() {
        String file = System.getProperty("quintaver.jniWarnings");
        if (file == null) {
            throw new IllegalStateException("quintaver.jniWarnings is not set (java/run-junit sets it)");
        }
        try {
            List<String> alternatives = Files.readAllLines(Path.of(file)).stream()
                    .filter(line -> !line.isEmpty()).toList();
            if (alternatives.isEmpty()) {
                throw new IllegalStateException(file + " holds no pattern");
            }
            return Pattern.compile(String.join("|", alternatives));
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
