// SPDX-License-Identifier: Apache-2.0
// How libQuintaver is found: from java.library.path in every other suite; here from the copy
// quintaver.jar carries, in child JVMs that have no library on their path.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.Privileges;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

class QuintaverLibraryTest {
    /**
     * Loads the library through a declaring class, calls a native, and says where it came from.
     * With the argument "hold" it then keeps running, the library loaded, until its standard
     * input ends.
     */
    public static final class Child {
        public static void main(String[] args) throws IOException {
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
            if (args.length > 0 && args[0].equals("hold")) {
                System.out.flush();
                System.in.readAllBytes();
            }
        }
    }

    private static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY =
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));

    @TempDir
    Path temp;
    Path cache;
    Path emptyLibraryPath;

    @BeforeEach
    void folders() throws IOException {
        // Owner-only whatever the umask: a cache others may write is passed over.
        cache = Files.createDirectory(temp.resolve("cache"), OWNER_ONLY);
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
        // The libraries the jar's index names: libQuintaver and the frameworks it needs.
        List<String> indexed;
        try (var in = JarNatives.class.getResourceAsStream(JarNatives.RESOURCE_FOLDER + JarNatives.INDEX)) {
            indexed = new String(in.readAllBytes(), StandardCharsets.UTF_8).lines()
                    .map(line -> line.substring(66)).sorted().toList();
        }
        // Exactly the libraries the jar's index names, and the folder's lock file.
        assertEquals(Stream.concat(indexed.stream(), Stream.of(VersionLock.FILE)).sorted().toList(),
                list(folder).stream().map(p -> p.getFileName().toString()).toList());
        assertEquals("rw-------", permissions(folder.resolve(VersionLock.FILE)));
        List<Path> libraries = list(folder).stream().filter(p -> !p.endsWith(VersionLock.FILE)).toList();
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
                FileTime.from(Instant.now().minus(OldVersions.ABANDONED_AFTER).minusSeconds(60)));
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

    /** Where the libraries go when the cache lies below the folder "outer" as set up. */
    enum Where { CACHE, LINK_TARGET, RUNTIME_FOLDER, TEMPORARY_FOLDER, FRESH_TEMPORARY_FOLDER, REFUSED }

    /**
     * The folders above the cache ($XDG_CACHE_HOME is outer/cache), and what that leaves. A
     * folder another user may change at any level is never used: the libraries go to the
     * private folder in $XDG_RUNTIME_DIR, else to quintaver-<uid> in java.io.tmpdir (where another
     * user took that name first, a private folder of a name nobody can guess, for the run), else
     * the load is refused naming the folder at fault.
     */
    enum Ancestry {
        WRITABLE_BY_OTHERS(false, Where.RUNTIME_FOLDER),
        WRITABLE_BY_GROUP(false, Where.RUNTIME_FOLDER),
        CACHE_ITSELF_WRITABLE_BY_OTHERS(false, Where.RUNTIME_FOLDER),
        OF_ANOTHER_USER(true, Where.RUNTIME_FOLDER),
        STICKY(false, Where.CACHE),
        STICKY_WITH_THE_CACHE_OF_ANOTHER_USER(true, Where.RUNTIME_FOLDER),
        STICKY_OF_ANOTHER_USER(true, Where.RUNTIME_FOLDER),
        LINK_OF_THE_USER(false, Where.LINK_TARGET),
        LINK_OF_ANOTHER_USER(true, Where.RUNTIME_FOLDER),
        LINK_INTO_A_FOLDER_OTHERS_MAY_CHANGE(false, Where.RUNTIME_FOLDER),
        RUNTIME_FOLDER_WRITABLE_BY_OTHERS_TOO(false, Where.TEMPORARY_FOLDER),
        NO_SAFE_FOLDER_ANYWHERE(false, Where.REFUSED),
        TEMPORARY_FOLDER_TAKEN_BY_ANOTHER_USER(true, Where.FRESH_TEMPORARY_FOLDER);

        final boolean needsRoot;
        final Where where;

        Ancestry(boolean needsRoot, Where where) {
            this.needsRoot = needsRoot;
            this.where = where;
        }
    }

    @ParameterizedTest
    @EnumSource(Ancestry.class)
    void aCacheOtherUsersMayChangeIsNotUsed(Ancestry ancestry) throws Exception {
        assumeTrue(!ancestry.needsRoot || Privileges.isRoot(), "needs root to give folders to another user");
        int user = (Integer) Files.getAttribute(temp, "unix:uid");
        Path outer = Files.createDirectory(temp.resolve("outer"), OWNER_ONLY);
        Path cacheHome = outer.resolve("cache");
        Path runtime = Files.createDirectory(temp.resolve("runtime"), OWNER_ONLY);
        Path tmp = Files.createDirectory(temp.resolve("tmp"));
        chmod(tmp, "1777");
        Path linkTarget = Files.createDirectory(temp.resolve("elsewhere"), OWNER_ONLY);
        boolean withRuntime = true;
        Path atFault = null;
        switch (ancestry) {
            case WRITABLE_BY_OTHERS -> chmod(outer, "0777");
            case WRITABLE_BY_GROUP -> chmod(outer, "0775");
            case CACHE_ITSELF_WRITABLE_BY_OTHERS -> chmod(Files.createDirectory(cacheHome), "0777");
            case OF_ANOTHER_USER -> Files.setAttribute(outer, "unix:uid", 65534);
            case STICKY -> chmod(outer, "1777");
            case STICKY_WITH_THE_CACHE_OF_ANOTHER_USER -> {
                chmod(outer, "1777");
                Files.setAttribute(Files.createDirectory(cacheHome, OWNER_ONLY), "unix:uid", 65534);
            }
            case STICKY_OF_ANOTHER_USER -> {
                chmod(outer, "1777");
                Files.setAttribute(outer, "unix:uid", 65534);
            }
            case LINK_OF_THE_USER -> Files.createSymbolicLink(cacheHome, linkTarget);
            case LINK_OF_ANOTHER_USER -> Files.setAttribute(Files.createSymbolicLink(cacheHome, linkTarget),
                    "unix:uid", 65534, LinkOption.NOFOLLOW_LINKS);
            case LINK_INTO_A_FOLDER_OTHERS_MAY_CHANGE -> {
                Path open = Files.createDirectory(temp.resolve("open"));
                chmod(open, "0777");
                Files.createSymbolicLink(cacheHome, Files.createDirectory(open.resolve("cache"), OWNER_ONLY));
            }
            case RUNTIME_FOLDER_WRITABLE_BY_OTHERS_TOO -> {
                chmod(outer, "0777");
                chmod(runtime, "0777");
            }
            case NO_SAFE_FOLDER_ANYWHERE -> {
                chmod(outer, "0777");
                chmod(tmp, "0777");
                withRuntime = false;
                atFault = outer;
            }
            case TEMPORARY_FOLDER_TAKEN_BY_ANOTHER_USER -> {
                chmod(outer, "0777");
                withRuntime = false;
                atFault = Files.createDirectory(tmp.resolve("quintaver-" + user), OWNER_ONLY);
                Files.setAttribute(atFault, "unix:uid", 65534);
            }
        }
        ProcessBuilder builder = ChildJvm.builder(classPath(), emptyLibraryPath.toString(), Child.class);
        builder.command().add(builder.command().indexOf("-cp"), "-Djava.io.tmpdir=" + tmp);
        builder.environment().put("XDG_CACHE_HOME", cacheHome.toString());
        if (withRuntime) {
            builder.environment().put("XDG_RUNTIME_DIR", runtime.toString());
        } else {
            builder.environment().remove("XDG_RUNTIME_DIR");
        }
        ChildJvm.Result result = ChildJvm.run(builder);

        if (ancestry.where == Where.FRESH_TEMPORARY_FOLDER) {
            Path fresh = loadedFrom(result).getParent().getParent();
            assertEquals(tmp, fresh.getParent(), fresh.toString());
            assertTrue(fresh.getFileName().toString().startsWith("quintaver-" + user + "-"), fresh.toString());
            assertFalse(Files.exists(fresh), "the run's own folder goes with its JVM");
            assertEquals(65534, Files.getAttribute(atFault, "unix:uid"), "the other user's folder is left alone");
        } else if (ancestry.where == Where.REFUSED) {
            assertEquals(3, result.exitCode(), result.output());
            assertTrue(result.output().contains("refused: "), result.output());
            assertTrue(Pattern.compile(Pattern.quote(atFault.toString()) + "(?![\\w./-])").matcher(result.output()).find(),
                    "the message names " + atFault + ": " + result.output());
        } else {
            Path base = switch (ancestry.where) {
                case CACHE -> cacheHome.resolve("quintaver");
                case LINK_TARGET -> linkTarget.resolve("quintaver");
                case RUNTIME_FOLDER -> runtime.resolve("quintaver");
                case TEMPORARY_FOLDER -> tmp.resolve("quintaver-" + user);
                case FRESH_TEMPORARY_FOLDER, REFUSED -> throw new AssertionError();
            };
            Path library = loadedFrom(result);
            assertEquals(base, library.getParent().getParent(), library.toString());
            assertEquals("rwx------", permissions(base));
        }
        if (ancestry.where != Where.CACHE && ancestry.where != Where.LINK_TARGET) {
            assertFalse(Files.exists(cacheHome.resolve("quintaver")), "nothing goes where others may change it");
        }
    }

    @Test
    void libraryOnTheLibraryPathComesFirst() throws Exception {
        ProcessBuilder builder = ChildJvm.builder(classPath(), ChildJvm.libraryDirectory(), Child.class);
        builder.environment().put("XDG_CACHE_HOME", cache.toString());
        Path library = loadedFrom(ChildJvm.run(builder));
        assertEquals(Path.of(ChildJvm.libraryDirectory(), "libQuintaver.so").toAbsolutePath(), library);
        assertFalse(Files.exists(cache.resolve("quintaver")), "nothing is extracted");
    }

    private static void chmod(Path path, String mode) throws IOException, InterruptedException {
        Command.check("chmod", mode, path.toString());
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
