// SPDX-License-Identifier: Apache-2.0
// Test support for the loader's suites: a child JVM that loads libQuintaver with only
// quintaver.jar and the tests' jar on its class path, the system properties a case sets and no
// runtime folder, and what it reported.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.ChildJvm;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;

/** Runs {@link QuintaverLibraryTest.Child} as the loader's suites need it. */
final class LoaderRun {
    private LoaderRun() {}

    /** quintaver.jar and the tests' jar, from the suite's class path. */
    static String classPath() {
        List<String> jars = Arrays.stream(System.getProperty("quintaver.classpath").split(File.pathSeparator))
                .filter(jar -> jar.endsWith("/quintaver.jar") || jar.endsWith("/quintaver-tests.jar"))
                .toList();
        assertEquals(2, jars.size(), "quintaver.jar and quintaver-tests.jar on " + jars);
        return String.join(File.pathSeparator, jars);
    }

    /** The tests' jar alone, to put another quintaver.jar beside. */
    static String testsJar() {
        return Arrays.stream(classPath().split(File.pathSeparator)).filter(jar -> jar.endsWith("/quintaver-tests.jar"))
                .findFirst().orElseThrow();
    }

    /**
     * A child JVM with this class path and java.library.path, the system properties given (-D,
     * in order) and no $XDG_RUNTIME_DIR, so that the jar's libraries go to the cache or to
     * java.io.tmpdir.
     */
    static ProcessBuilder child(String classPath, Path libraryPath, Map<String, String> properties,
                                String... args) {
        ProcessBuilder builder = ChildJvm.builder(classPath, libraryPath.toString(), QuintaverLibraryTest.Child.class,
                args);
        List<String> options = new ArrayList<>();
        properties.forEach((name, value) -> options.add("-D" + name + "=" + value));
        builder.command().addAll(builder.command().indexOf("-cp"), options);
        builder.environment().remove("XDG_RUNTIME_DIR");
        return builder;
    }

    /** The library the child loaded, once it ran a native. */
    static Path loadedFrom(ChildJvm.Result result) {
        assertEquals(0, result.exitCode(), result.output());
        assertTrue(result.output().contains("lstat=0 dir=true"), result.output());
        String line = result.output().lines().filter(l -> l.startsWith("location=")).findFirst().orElseThrow();
        return Path.of(line.substring("location=".length()));
    }

    /** The message of the UnsatisfiedLinkError the child's load ended with. */
    static String refusal(ChildJvm.Result result) {
        assertEquals(3, result.exitCode(), result.output());
        assertFalse(result.output().contains("lstat="), result.output());
        return result.output().lines().filter(l -> l.startsWith("refused: ")).findFirst().orElseThrow()
                .substring("refused: ".length());
    }

    /** Copies the libraries the jar carries into a folder (0755, the files 0755), and gives their names. */
    static List<String> copyJarNatives(Path folder) throws IOException {
        List<String> names;
        try (InputStream in = JarNatives.class.getResourceAsStream(JarNatives.RESOURCE_FOLDER + JarNatives.INDEX)) {
            names = new String(in.readAllBytes(), StandardCharsets.UTF_8).lines().map(line -> line.substring(66))
                    .toList();
        }
        for (String name : names) {
            try (InputStream in = JarNatives.class.getResourceAsStream(JarNatives.RESOURCE_FOLDER + name)) {
                Path file = folder.resolve(name);
                Files.copy(in, file);
                Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rwxr-xr-x"));
            }
        }
        return names;
    }
}
