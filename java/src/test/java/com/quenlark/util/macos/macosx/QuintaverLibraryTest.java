// How libQuintaver is found: from java.library.path in every other suite; here from the copy
// quintaver.jar carries, in child JVMs that have no library on their path.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Privileges;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

class QuintaverLibraryTest {
    /** Loads the library through a declaring class, calls a native, and says where it came from. */
    public static final class Child {
        public static void main(String[] args) {
            try {
                StatStructure status = new StatStructure();
                int result = new MacOSXNativeFileRoutines().lstat("/", status);
                System.out.println("lstat=" + result + " dir=" + ((status.st_mode & StatStructure.S_IFMT)
                        == StatStructure.S_IFDIR));
                System.out.println("location=" + QuintaverLibrary.location());
            } catch (UnsatisfiedLinkError e) {
                System.out.println("refused: " + e.getMessage());
                System.exit(3);
            }
        }
    }

    @TempDir
    Path temp;
    Path cache;
    Path emptyLibraryPath;

    @BeforeEach
    void folders() throws IOException {
        cache = Files.createDirectory(temp.resolve("cache"));
        emptyLibraryPath = Files.createDirectory(temp.resolve("no-libraries"));
    }

    /** The jar with the natives and the tests' jar (for the child's class): nothing else. */
    private static String classPath() {
        List<String> jars = Arrays.stream(System.getProperty("quintaver.classpath").split(":"))
                .filter(jar -> jar.endsWith("/quintaver.jar") || jar.endsWith("/quintaver-tests.jar"))
                .toList();
        assertEquals(2, jars.size(), "quintaver.jar and quintaver-tests.jar on " + jars);
        return String.join(":", jars);
    }

    private ProcessBuilder child() {
        ProcessBuilder builder = ChildJvm.builder(classPath(), emptyLibraryPath.toString(), Child.class);
        builder.environment().put("XDG_CACHE_HOME", cache.toString());
        return builder;
    }

    private Path loadedFrom(ChildJvm.Result result) {
        assertEquals(0, result.exitCode(), result.output());
        assertTrue(result.output().contains("lstat=0 dir=true"), result.output());
        String line = result.output().lines().filter(l -> l.startsWith("location=")).findFirst().orElseThrow();
        return Path.of(line.substring("location=".length()));
    }

    private Path extractedFolder() throws Exception {
        Path library = loadedFrom(ChildJvm.run(child()));
        assertEquals(cache.resolve("quintaver"), library.getParent().getParent(), library.toString());
        return library.getParent();
    }

    @Test
    void loadsFromTheJarIntoAPrivateFolderOnce() throws Exception {
        Path folder = extractedFolder();
        assertEquals("rwx------", permissions(cache.resolve("quintaver")));
        assertEquals("rwx------", permissions(folder));
        // Exactly the libraries the jar's index names: libQuintaver and the frameworks it needs.
        List<String> indexed;
        try (var in = JarNatives.class.getResourceAsStream(JarNatives.RESOURCE_FOLDER + JarNatives.INDEX)) {
            indexed = new String(in.readAllBytes(), StandardCharsets.UTF_8).lines()
                    .map(line -> line.substring(66)).sorted().toList();
        }
        assertEquals(indexed, list(folder).stream().map(p -> p.getFileName().toString()).toList());
        List<Path> libraries = list(folder);
        assertTrue(libraries.stream().anyMatch(p -> p.endsWith("libQuintaver.so")), libraries.toString());
        assertTrue(libraries.stream().anyMatch(p -> p.endsWith("libCoreFoundation.so")), libraries.toString());
        for (Path library : libraries) {
            assertEquals("r-x------", permissions(library), library.toString());
        }
        Object inode = Files.getAttribute(folder.resolve("libQuintaver.so"), "unix:ino");

        Path again = extractedFolder();
        assertEquals(folder, again);
        assertEquals(inode, Files.getAttribute(folder.resolve("libQuintaver.so"), "unix:ino"),
                "a second load extracts nothing again");
    }

    @Test
    void racingFirstLoadsShareOneCopy() throws Exception {
        List<Process> children = new ArrayList<>();
        for (int i = 0; i < 4; i++) {
            children.add(child().start());
        }
        List<Path> locations = new ArrayList<>();
        for (Process process : children) {
            String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            assertTrue(process.waitFor(60, TimeUnit.SECONDS), "a child JVM did not finish");
            ChildJvm.assertNoJniWarnings(output);
            locations.add(loadedFrom(new ChildJvm.Result(process.exitValue(), output)));
        }
        assertEquals(1, locations.stream().distinct().count(), locations.toString());
        assertEquals(List.of(locations.get(0).getParent()), list(cache.resolve("quintaver")),
                "no staging folder is left behind");
    }

    @Test
    void stagingLeftByAKilledExtractionIsRemovedAndOneUnderWayIsNot() throws Exception {
        Path base = Files.createDirectory(cache.resolve("quintaver"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Path abandoned = Files.createDirectory(base.resolve("0123.tmp-killed"));
        Files.writeString(abandoned.resolve("libQuintaver.so"), "half written");
        Files.setLastModifiedTime(abandoned,
                FileTime.from(Instant.now().minus(JarNatives.ABANDONED_AFTER).minusSeconds(60)));
        Path underWay = Files.createDirectory(base.resolve("0123.tmp-running"));

        Path folder = extractedFolder();
        assertEquals(Set.of(folder, underWay), Set.copyOf(list(base)));
    }

    /** What another user, or a mistake, may have left where the natives are extracted. */
    enum Tampering {
        CACHE_FOLDER_IS_A_SYMLINK,
        CACHE_FOLDER_OPEN_TO_OTHERS,
        VERSION_FOLDER_IS_A_SYMLINK,
        LIBRARY_CHANGED,
        LIBRARY_IS_A_SYMLINK,
        VERSION_FOLDER_OF_ANOTHER_USER,
    }

    @ParameterizedTest
    @EnumSource(Tampering.class)
    void tamperedFoldersAreRefused(Tampering tampering) throws Exception {
        Path folder = extractedFolder();
        Path base = folder.getParent();
        Path library = folder.resolve("libQuintaver.so");
        Path elsewhere = temp.resolve("elsewhere");
        switch (tampering) {
            case CACHE_FOLDER_IS_A_SYMLINK -> {
                Files.move(base, elsewhere);
                Files.createSymbolicLink(base, elsewhere);
            }
            case CACHE_FOLDER_OPEN_TO_OTHERS ->
                Files.setPosixFilePermissions(base, PosixFilePermissions.fromString("rwxrwxrwx"));
            case VERSION_FOLDER_IS_A_SYMLINK -> {
                Files.move(folder, elsewhere);
                Files.createSymbolicLink(folder, elsewhere);
            }
            case LIBRARY_CHANGED -> {
                Files.setPosixFilePermissions(library, PosixFilePermissions.fromString("rw-------"));
                Files.write(library, new byte[] {0}, StandardOpenOption.APPEND);
                Files.setPosixFilePermissions(library, PosixFilePermissions.fromString("r-x------"));
            }
            case LIBRARY_IS_A_SYMLINK -> {
                Files.move(library, elsewhere);
                Files.createSymbolicLink(library, elsewhere);
            }
            case VERSION_FOLDER_OF_ANOTHER_USER -> {
                assumeTrue(Privileges.isRoot(), "needs root to give the folder to another user");
                Files.setAttribute(folder, "unix:uid", 65534, LinkOption.NOFOLLOW_LINKS);
            }
        }
        ChildJvm.Result refused = ChildJvm.run(child());
        assertEquals(3, refused.exitCode(), refused.output());
        assertTrue(refused.output().contains("refused: "), refused.output());
        assertFalse(refused.output().contains("lstat="), refused.output());
    }

    @Test
    void libraryOnTheLibraryPathComesFirst() throws Exception {
        ProcessBuilder builder = ChildJvm.builder(classPath(), ChildJvm.libraryDirectory(), Child.class);
        builder.environment().put("XDG_CACHE_HOME", cache.toString());
        Path library = loadedFrom(ChildJvm.run(builder));
        assertEquals(Path.of(ChildJvm.libraryDirectory(), "libQuintaver.so").toAbsolutePath(), library);
        assertFalse(Files.exists(cache.resolve("quintaver")), "nothing is extracted");
    }

    private static String permissions(Path path) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(path, LinkOption.NOFOLLOW_LINKS));
    }

    private static List<Path> list(Path folder) {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.sorted().toList();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
