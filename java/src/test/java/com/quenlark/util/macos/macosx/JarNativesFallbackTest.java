// SPDX-License-Identifier: Apache-2.0
// Where the jar's natives go when the cache cannot be used: a tmpfs mounted noexec, read-only or
// too small as the cache (quintaver.cache.dir), and java.io.tmpdir failing the same way.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Tmpfs;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The cache is a tmpfs mounted for the test and named by quintaver.cache.dir; java.io.tmpdir is
 * a folder of the test's, and no $XDG_RUNTIME_DIR is set. A cache that cannot be used sends the
 * libraries to quintaver-<uid> in java.io.tmpdir; when that fails too, the error names each
 * folder tried with why it failed, and the properties to set.
 */
class JarNativesFallbackTest {
    /** A file system the cache (and, in one test, java.io.tmpdir too) cannot be used on. */
    enum Unusable {
        NOEXEC("noexec,mode=0700", "mounted noexec"),
        READ_ONLY("ro,mode=0700", "Read-only file system"),
        TOO_SMALL("size=64k,mode=0700", "No space left on device");

        final String options;
        /** What the error says of a folder on it. */
        final String reason;

        Unusable(String options, String reason) {
            this.options = options;
            this.reason = reason;
        }
    }

    @TempDir
    Path temp;
    private Path noLibraries;
    private Path tmp;
    private final List<Tmpfs> mounts = new ArrayList<>();

    @BeforeEach
    void setUp() throws Exception {
        String missing = Tmpfs.unavailable();
        assumeTrue(missing == null, missing);
        noLibraries = Files.createDirectory(temp.resolve("no-libraries"));
        tmp = Files.createDirectory(temp.resolve("tmp"));
    }

    @AfterEach
    void unmount() throws Exception {
        Collections.reverse(mounts);
        for (Tmpfs mount : mounts) {
            mount.close();
        }
    }

    @ParameterizedTest
    @EnumSource(Unusable.class)
    void anUnusableCacheSendsTheLibrariesToTheTemporaryFolder(Unusable unusable) throws Exception {
        Path cache = mount("cache", unusable.options);
        Path library = LoaderRun.loadedFrom(run(cache));
        assertEquals(tmp.resolve("quintaver-" + user()), library.getParent().getParent(), library.toString());
        Path base = cache.resolve("quintaver");
        if (Files.exists(base)) {
            assertEquals(List.of(), list(base).stream().filter(name -> name.contains(".tmp-")).toList(),
                    "nothing half-extracted is left in the cache");
        }
    }

    /**
     * The temporary folder's name is known in advance: another user who makes it first must
     * not keep the natives from loading. A private folder of a name nobody can guess is used for
     * the run, and removed when the JVM exits.
     */
    @Test
    void aTemporaryFolderTakenByAnotherUserFirstIsPassedForAFreshPrivateOne() throws Exception {
        Path cache = mount("cache", Unusable.NOEXEC.options);
        Path taken = Files.createDirectory(tmp.resolve("quintaver-" + user()),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Files.setOwner(taken, taken.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody"));
        Path library = LoaderRun.loadedFrom(run(cache));
        Path fresh = library.getParent().getParent();
        assertEquals(tmp, fresh.getParent(), library.toString());
        assertTrue(fresh.getFileName().toString().startsWith("quintaver-" + user() + "-"), library.toString());
        assertFalse(Files.exists(fresh), "the run's own folder is removed when its JVM exits");
        assertEquals(List.of(), list(taken), "the other user's folder is left alone");
    }

    @ParameterizedTest
    @EnumSource(Unusable.class)
    void whenTheTemporaryFolderFailsTooTheErrorSaysWhatWasTriedAndWhatToSet(Unusable unusable) throws Exception {
        Path cache = mount("cache", unusable.options);
        tmp = mount("tmp", unusable.options);
        String message = LoaderRun.refusal(run(cache));
        for (String place : List.of("quintaver.cache.dir: " + cache, "java.io.tmpdir: " + tmp)) {
            assertTrue(Pattern.compile(Pattern.quote(place) + "[^;]*" + Pattern.quote(unusable.reason)).matcher(message)
                    .find(), "the error says why " + place + " failed: " + message);
        }
        assertTrue(message.contains("$XDG_RUNTIME_DIR is not set"), message);
        for (String property : List.of(QuintaverLibrary.CACHE_DIR_PROPERTY, QuintaverLibrary.LIBRARY_PATH_PROPERTY)) {
            assertTrue(message.contains("Set the system property " + property)
                    || message.contains(" or " + property + " to "), "the error names " + property + ": " + message);
        }
    }

    @Test
    void aReadOnlyCacheThatHoldsTheVersionIsUsedAsItIs() throws Exception {
        Path cache = mount("cache", "mode=0700");
        Path extracted = LoaderRun.loadedFrom(run(cache));
        assertEquals(cache.resolve("quintaver"), extracted.getParent().getParent(), extracted.toString());
        mounts.get(0).remount("ro");

        assertEquals(extracted, LoaderRun.loadedFrom(run(cache)));
        assertFalse(Files.exists(tmp.resolve("quintaver-" + user())), "nothing goes to the temporary folder");
    }

    private ChildJvm.Result run(Path cache) throws IOException, InterruptedException {
        return ChildJvm.run(LoaderRun.child(LoaderRun.classPath(), noLibraries,
                Map.of(QuintaverLibrary.CACHE_DIR_PROPERTY, cache.toString(), "java.io.tmpdir", tmp.toString())));
    }

    private Path mount(String name, String options) throws IOException, InterruptedException {
        Path at = temp.resolve(name);
        if (!Files.exists(at)) {
            Files.createDirectory(at);
        }
        mounts.add(Tmpfs.mount(at, options));
        return at;
    }

    private int user() throws IOException {
        return (Integer) Files.getAttribute(temp, "unix:uid");
    }

    private static List<String> list(Path folder) {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.map(p -> p.getFileName().toString()).sorted().toList();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
