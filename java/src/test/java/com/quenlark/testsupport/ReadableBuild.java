// SPDX-License-Identifier: Apache-2.0
// Test support: a copy of the built jars, libraries and programs that any user can read, for
// child processes that run as another user while the build tree sits where only its owner may
// go (a checkout under a 0700 home).
package com.quenlark.testsupport;

import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;

/**
 * What a child JVM needs of the build, copied into a temporary directory of the run's own that
 * every user may enter and read (0755 directories and programs, 0644 class files and jars):
 * the class path the suite runs with ({@code quintaver.classpath}, and the test classes), every
 * shared library of the library directory, and the programs named from the bin directory. The
 * libraries and programs keep the build's layout, {@code lib/} and {@code bin/} side by side, so
 * a framework that finds a program of its own beside it ({@code ../bin/authorization-agent}
 * from libSecurity) finds the copy. {@link #close} removes it all.
 */
public final class ReadableBuild implements AutoCloseable {
    private static final Set<PosixFilePermission> READABLE = PosixFilePermissions.fromString("rw-r--r--");
    private static final Set<PosixFilePermission> RUNNABLE = PosixFilePermissions.fromString("rwxr-xr-x");

    private final Path root;
    private final String classPath;

    private ReadableBuild(Path root, String classPath) {
        this.root = root;
        this.classPath = classPath;
    }

    /**
     * Copies the suite's class path, the library directory's shared libraries and the named
     * programs of the bin directory ({@link ChildJvm#libraryDirectory},
     * {@link ChildJvm#binDirectory}).
     *
     * @throws IllegalStateException when the temporary directory is not one every user may
     *     enter (java.io.tmpdir names another)
     */
    public static ReadableBuild copy(String... programs) throws IOException {
        Path root = Files.createTempDirectory("quintaver-readable-build");
        try {
            Files.setPosixFilePermissions(root, RUNNABLE);
            checkEveryoneMayEnter(root);
            List<String> entries = new ArrayList<>();
            Path classes = Files.createDirectory(root.resolve("classpath"));
            Files.setPosixFilePermissions(classes, RUNNABLE);
            for (String entry : suiteClassPath()) {
                Path source = Path.of(entry);
                if (!Files.exists(source)) {
                    continue; // the JVM skips a missing entry too
                }
                Path target = classes.resolve(entries.size() + "-" + source.getFileName());
                copyTree(source, target, READABLE);
                entries.add(target.toString());
            }
            Path lib = Files.createDirectory(root.resolve("lib"));
            Files.setPosixFilePermissions(lib, RUNNABLE);
            try (Stream<Path> files = Files.list(Path.of(ChildJvm.libraryDirectory()))) {
                for (Path library : files.filter(f -> f.getFileName().toString().endsWith(".so")).toList()) {
                    copyFile(library, lib.resolve(library.getFileName()), RUNNABLE);
                }
            }
            Path bin = Files.createDirectory(root.resolve("bin"));
            Files.setPosixFilePermissions(bin, RUNNABLE);
            for (String program : programs) {
                copyFile(Path.of(ChildJvm.binDirectory(), program), bin.resolve(program), RUNNABLE);
            }
            return new ReadableBuild(root, String.join(File.pathSeparator, entries));
        } catch (IOException | RuntimeException e) {
            remove(root);
            throw e;
        }
    }

    /** The copied class path, for {@code -cp}. */
    public String classPath() {
        return classPath;
    }

    /** The copied libraries' directory, for {@code java.library.path}. */
    public String libraryDirectory() {
        return root.resolve("lib").toString();
    }

    /** The copied programs' directory. */
    public Path binDirectory() {
        return root.resolve("bin");
    }

    @Override
    public void close() throws IOException {
        remove(root);
    }

    // The entries of quintaver.classpath, and the test classes this class was loaded from when
    // they are not among them.
    private static List<String> suiteClassPath() {
        List<String> entries = new ArrayList<>();
        for (String entry : System.getProperty("quintaver.classpath", "").split(File.pathSeparator)) {
            if (!entry.isEmpty()) {
                entries.add(entry);
            }
        }
        try {
            String tests = Path.of(ReadableBuild.class.getProtectionDomain().getCodeSource().getLocation().toURI())
                    .toString();
            if (!entries.contains(tests)) {
                entries.add(tests);
            }
        } catch (URISyntaxException e) {
            throw new IllegalStateException(e);
        }
        return entries;
    }

    private static void checkEveryoneMayEnter(Path root) throws IOException {
        for (Path dir = root; dir != null; dir = dir.getParent()) {
            if (!Files.getPosixFilePermissions(dir).contains(PosixFilePermission.OTHERS_EXECUTE)) {
                throw new IllegalStateException(dir + " is closed to other users: a copy in " + root
                        + " is no use to them (point java.io.tmpdir elsewhere)");
            }
        }
    }

    // A file, or a directory and all it holds, with files given the permissions of mode
    // (directories 0755).
    private static void copyTree(Path source, Path target, Set<PosixFilePermission> mode) throws IOException {
        if (!Files.isDirectory(source)) {
            copyFile(source, target, mode);
            return;
        }
        try (Stream<Path> tree = Files.walk(source)) {
            for (Path path : tree.toList()) {
                Path copy = target.resolve(source.relativize(path).toString());
                if (Files.isDirectory(path)) {
                    Files.createDirectories(copy);
                    Files.setPosixFilePermissions(copy, RUNNABLE);
                } else {
                    copyFile(path, copy, mode);
                }
            }
        }
    }

    private static void copyFile(Path source, Path target, Set<PosixFilePermission> mode) throws IOException {
        Files.copy(source, target);
        Files.setPosixFilePermissions(target, mode);
    }

    private static void remove(Path root) throws IOException {
        if (!Files.exists(root)) {
            return;
        }
        try (Stream<Path> tree = Files.walk(root)) {
            for (Path path : tree.sorted(Comparator.reverseOrder()).toList()) {
                Files.delete(path);
            }
        } catch (UncheckedIOException e) {
            throw e.getCause();
        }
    }
}
