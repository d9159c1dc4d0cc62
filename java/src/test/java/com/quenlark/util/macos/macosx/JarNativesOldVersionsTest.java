// SPDX-License-Identifier: Apache-2.0
// The folders of other versions in the extraction folder: removed once no JVM holds them, kept
// while one does, and nothing removed that the loader did not make.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Privileges;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.InterruptedIOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * Two versions of the natives: quintaver.jar's, and those of a copy of it whose framework
 * libSystem.so has one byte more (so its index, and its version, differ). Both are extracted
 * into the same cache (quintaver.cache.dir) by child JVMs.
 */
class JarNativesOldVersionsTest {
    @TempDir
    Path temp;
    private Path cache;
    private Path base;
    private Path noLibraries;
    private String current;
    private String other;

    @BeforeEach
    void setUp() throws Exception {
        cache = Files.createDirectory(temp.resolve("cache"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        base = cache.resolve("quintaver");
        noLibraries = Files.createDirectory(temp.resolve("no-libraries"));
        current = LoaderRun.classPath();
        other = otherVersionJar() + File.pathSeparator + LoaderRun.testsJar();
    }

    @Test
    void anotherVersionIsRemovedOnceNoJvmHoldsIt() throws Exception {
        Path otherFolder;
        Path currentFolder;
        try (Held held = new Held(other)) {
            otherFolder = held.library.getParent();
            currentFolder = folderOf(run(current));
            assertNotEquals(otherFolder, currentFolder);
            assertTrue(Files.isDirectory(otherFolder), "a version in use stays");
            assertEquals(currentFolder, folderOf(run(current)));
            assertTrue(Files.isDirectory(otherFolder), "a version in use stays");
        }
        assertEquals(currentFolder, folderOf(run(current)));
        assertEquals(List.of(currentFolder.getFileName().toString()), list(base),
                "the unused version is gone, and nothing of it is left aside");
    }

    @Test
    void jvmsOfTwoVersionsStartingTogetherAllLoad() throws Exception {
        for (int round = 0; round < 3; round++) {
            List<Process> children = new ArrayList<>();
            for (String classPath : List.of(current, other, current, other)) {
                children.add(child(classPath).start());
            }
            for (Process process : children) {
                String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
                assertTrue(process.waitFor(60, TimeUnit.SECONDS), "a child JVM did not finish");
                ChildJvm.assertNoJniWarnings(output);
                LoaderRun.loadedFrom(new ChildJvm.Result(process.exitValue(), output));
            }
        }
    }

    /** What lies in the extraction folder that the loader did not make there. */
    enum NotMade {
        VERSION_FOLDER_WITHOUT_A_LOCK_FILE(false),
        LINK_NAMED_AS_A_VERSION(false),
        LOCK_FILE_IS_A_LINK(false),
        FILE_NAMED_AS_A_VERSION(false),
        FOLDER_NOT_NAMED_AS_A_VERSION(false),
        VERSION_FOLDER_OF_ANOTHER_USER(true);

        final boolean needsRoot;

        NotMade(boolean needsRoot) {
            this.needsRoot = needsRoot;
        }
    }

    @ParameterizedTest
    @EnumSource(NotMade.class)
    void onlyWhatTheLoaderMadeIsRemoved(NotMade notMade) throws Exception {
        assumeTrue(!notMade.needsRoot || Privileges.isRoot(), "needs root to give a folder to another user");
        Path unused = folderOf(run(other));
        String name = "0123456789abcdef0123456789abcdef";
        Path planted = base.resolve(name);
        Path elsewhere = Files.createDirectory(temp.resolve("elsewhere"));
        Files.createFile(elsewhere.resolve(VersionLock.FILE));
        switch (notMade) {
            case VERSION_FOLDER_WITHOUT_A_LOCK_FILE -> Files.createFile(Files.createDirectory(planted).resolve("libX.so"));
            case LINK_NAMED_AS_A_VERSION -> Files.createSymbolicLink(planted, elsewhere);
            case LOCK_FILE_IS_A_LINK -> Files.createSymbolicLink(Files.createDirectory(planted).resolve(VersionLock.FILE),
                    elsewhere.resolve(VersionLock.FILE));
            case FILE_NAMED_AS_A_VERSION -> Files.createFile(planted);
            case FOLDER_NOT_NAMED_AS_A_VERSION -> {
                planted = base.resolve("keep");
                Files.createFile(Files.createDirectory(planted).resolve(VersionLock.FILE));
            }
            case VERSION_FOLDER_OF_ANOTHER_USER -> {
                Files.createFile(Files.createDirectory(planted).resolve(VersionLock.FILE));
                Files.setAttribute(planted.resolve(VersionLock.FILE), "unix:uid", 65534);
                Files.setAttribute(planted, "unix:uid", 65534);
            }
        }

        Path currentFolder = folderOf(run(current));
        assertFalse(Files.exists(unused, LinkOption.NOFOLLOW_LINKS), "the unused version made by the loader is gone");
        assertEquals(List.of(currentFolder.getFileName().toString(), planted.getFileName().toString()).stream().sorted()
                .toList(), list(base));
        assertTrue(Files.exists(elsewhere.resolve(VersionLock.FILE)), "nothing is removed through a link");
    }

    /** A child JVM that loaded the library and holds it until closed. */
    private final class Held implements AutoCloseable {
        final Process process;
        final Path library;
        final StringBuilder output = new StringBuilder();

        Held(String classPath) throws IOException {
            process = child(classPath, "hold").start();
            BufferedReader reader = new BufferedReader(new InputStreamReader(process.getInputStream(),
                    StandardCharsets.UTF_8));
            Path found = null;
            for (String line; found == null && (line = reader.readLine()) != null; ) {
                output.append(line).append('\n');
                if (line.startsWith("location=")) {
                    found = Path.of(line.substring("location=".length()));
                }
            }
            if (found == null) {
                process.destroyForcibly();
                throw new AssertionError("the holding JVM did not load the library:\n" + output);
            }
            library = found;
        }

        @Override
        public void close() throws IOException {
            process.getOutputStream().close();
            output.append(new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8));
            try {
                assertTrue(process.waitFor(60, TimeUnit.SECONDS), "the holding JVM did not end");
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
                throw new InterruptedIOException("interrupted while waiting for the holding JVM");
            }
            ChildJvm.assertNoJniWarnings(output.toString());
            assertEquals(0, process.exitValue(), output.toString());
        }
    }

    private ProcessBuilder child(String classPath, String... args) {
        return LoaderRun.child(classPath, noLibraries, Map.of(QuintaverLibrary.CACHE_DIR_PROPERTY, cache.toString()),
                args);
    }

    private ChildJvm.Result run(String classPath) throws IOException, InterruptedException {
        return ChildJvm.run(child(classPath));
    }

    private Path folderOf(ChildJvm.Result result) {
        Path library = LoaderRun.loadedFrom(result);
        assertEquals(base, library.getParent().getParent(), library.toString());
        return library.getParent();
    }

    /** quintaver.jar with one byte more in libSystem.so and the index to match. */
    private Path otherVersionJar() throws Exception {
        String jar = Stream.of(LoaderRun.classPath().split(File.pathSeparator))
                .filter(entry -> entry.endsWith("/quintaver.jar")).findFirst().orElseThrow();
        Path copy = Files.copy(Path.of(jar), temp.resolve("quintaver.jar"));
        try (FileSystem zip = FileSystems.newFileSystem(copy)) {
            Path natives = zip.getPath(JarNatives.RESOURCE_FOLDER);
            Path changed = natives.resolve("libSystem.so");
            byte[] bytes = Files.readAllBytes(changed);
            bytes = Arrays.copyOf(bytes, bytes.length + 1);
            Files.write(changed, bytes);
            String sum = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
            Path index = natives.resolve(JarNatives.INDEX);
            String lines = Files.readAllLines(index).stream()
                    .map(line -> line.endsWith("  libSystem.so") ? sum + "  libSystem.so" : line)
                    .collect(Collectors.joining("\n", "", "\n"));
            assertTrue(lines.contains(sum), "the index lists libSystem.so: " + lines);
            Files.writeString(index, lines);
        }
        return copy;
    }

    private static List<String> list(Path folder) {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.map(p -> p.getFileName().toString()).sorted().toList();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
