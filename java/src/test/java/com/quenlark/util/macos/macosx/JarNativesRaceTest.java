// SPDX-License-Identifier: Apache-2.0
// The jar's natives when the cache lies where another user can write: JVMs of one user load
// libQuintaver from the jar while a process of another user swaps the user's extraction folder
// for a look-alike of its own, whose libraries leave a marker when they are loaded.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.Privileges;
import com.quenlark.testsupport.ReadableBuild;
import com.quenlark.testsupport.WatchedProcess;
import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * What this guards against: a cache in a shared folder (a CI workspace, a cache in a
 * world-writable folder) let another user rename the victim's private {@code quintaver} folder
 * between the loader's checks and {@code System.load}, so its own library ran in the victim's JVM. The victim here is uid 65534 with
 * {@code XDG_CACHE_HOME} in a folder everyone may write (mode 0777, not sticky); the swapper runs
 * as uid 65533 and exchanges the victim's folder with its own (renameat2 RENAME_EXCHANGE) in a
 * tight loop, and does the same to the victim's private fallback folder in a sticky folder.
 * Runs: the system property {@code quintaver.raceRuns} or the variable
 * {@code QUINTAVER_RACE_RUNS} (default {@value #DEFAULT_RUNS}), within {@link #RACE_BUDGET}.
 */
class JarNativesRaceTest {
    private static final int VICTIM = 65534;
    private static final int OTHER = 65533;
    private static final int DEFAULT_RUNS = 300;
    private static final int PARALLEL = 2;
    /** How long the victims race the swapper at most, whatever the number of runs. */
    private static final Duration RACE_BUDGET = Duration.ofSeconds(90);
    /** The swapper holds its own folder in place this long, then the victim's this long. */
    private static final int OTHER_HELD_MICROSECONDS = 100;
    private static final int VICTIM_HELD_MICROSECONDS = 1000;

    /**
     * Exchanges each pair of names of a folder and back, again and again, for a number of
     * seconds; a pair it may not exchange (a sticky folder) it keeps trying. Prints every second
     * how many exchanges of each pair succeeded, of how many tried.
     */
    private static final String SWAPPER = """
            #define _GNU_SOURCE
            #include <fcntl.h>
            #include <stdio.h>
            #include <stdlib.h>
            #include <time.h>

            static double now(void) {
                struct timespec t;
                clock_gettime(CLOCK_MONOTONIC, &t);
                return t.tv_sec + t.tv_nsec / 1e9;
            }

            /* swapper SECONDS OTHER_US VICTIM_US (FOLDER NAME OTHER_NAME)... */
            int main(int argc, char** argv) {
                if (argc < 7 || (argc - 4) % 3 != 0) return 2;
                int pairs = (argc - 4) / 3;
                int dirs[16];
                long swaps[16] = {0};
                if (pairs > 16) return 2;
                for (int i = 0; i < pairs; i++) {
                    dirs[i] = open(argv[4 + 3 * i], O_RDONLY | O_DIRECTORY);
                    if (dirs[i] < 0) { perror(argv[4 + 3 * i]); return 1; }
                }
                long tries[16] = {0};
                double end = now() + atof(argv[1]);
                double report = now() + 1;
                double held = atof(argv[2]) / 1e6;
                struct timespec pause = {0, atol(argv[3]) * 1000};
                while (now() < end) {
                    for (int i = 0; i < pairs; i++) {
                        const char* a = argv[5 + 3 * i];
                        const char* b = argv[6 + 3 * i];
                        tries[i]++;
                        if (renameat2(dirs[i], a, dirs[i], b, RENAME_EXCHANGE) == 0) {
                            double until = now() + held;
                            while (now() < until) {}
                            while (renameat2(dirs[i], a, dirs[i], b, RENAME_EXCHANGE) != 0) {}
                            swaps[i]++;
                        }
                    }
                    nanosleep(&pause, NULL);
                    if (now() >= report) {
                        for (int i = 0; i < pairs; i++) {
                            printf("%s/%s: %ld of %ld exchanges\\n", argv[4 + 3 * i], argv[5 + 3 * i], swaps[i], tries[i]);
                        }
                        fflush(stdout);
                        report += 1;
                    }
                }
                return 0;
            }
            """;

    /** The other user's library: loaded into a process, it leaves a file named by its pid. */
    private static final String MARKER_LIBRARY = """
            #include <fcntl.h>
            #include <stdio.h>
            #include <unistd.h>

            __attribute__((constructor)) static void mark(void) {
                char path[4096];
                snprintf(path, sizeof path, "%s/%d", MARKERS, (int)getpid());
                int fd = open(path, O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) close(fd);
            }
            """;

    private Path root;
    private Path shared;
    private Path sticky;
    private Path markers;
    private ReadableBuild build;

    @BeforeEach
    void setUp() throws Exception {
        assumeTrue(Privileges.isRoot(), "needs root to run processes as two other users");
        for (String program : List.of("gcc", "setpriv")) {
            assumeTrue(onPath(program), program + " is missing");
        }
        root = Files.createTempDirectory("quintaver-race");
        folder(root, "rwxr-xr-x", 0);
        shared = folder(root.resolve("shared"), "rwxrwxrwx", 0);
        sticky = folder(root.resolve("tmp"), "rwxrwxrwx", 0);
        Command.check("chmod", "+t", sticky.toString());
        markers = folder(root.resolve("markers"), "rwxrwxrwx", 0);
        folder(root.resolve("no-libraries"), "rwxr-xr-x", 0);
        folder(root.resolve("home"), "rwx------", VICTIM);
        build = ReadableBuild.copy();
    }

    @AfterEach
    void tearDown() throws IOException {
        if (build != null) {
            build.close();
        }
        if (root != null) {
            try (Stream<Path> tree = Files.walk(root)) {
                for (Path path : tree.sorted(Comparator.reverseOrder()).toList()) {
                    Files.delete(path);
                }
            }
        }
    }

    @Test
    void anotherUsersSwapperNeverGetsItsLibraryLoaded() throws Exception {
        Path tools = folder(root.resolve("tools"), "rwxr-xr-x", 0);
        Path swapper = compile(tools, "swapper.c", SWAPPER, "-O2", "-o", tools.resolve("swapper").toString());
        Path marker = compile(tools, "marker.c", MARKER_LIBRARY, "-shared", "-fPIC",
                "-DMARKERS=\"" + markers + "\"", "-o", tools.resolve("marker.so").toString());

        // The victim's first load extracts the libraries undisturbed.
        ChildJvm.Result first = ChildJvm.run(victim());
        Path ownLibrary = loadedFrom(first);
        Path ownFolder = ownLibrary.getParent();
        Path ownBase = ownFolder.getParent();
        List<String> names = list(ownFolder);

        // The other user's look-alikes beside the victim's folder, and beside its fallback.
        List<String> pairs = new ArrayList<>();
        for (Path place : List.of(shared, sticky)) {
            Path lookalike = folder(place.resolve("other"), "rwxr-xr-x", OTHER);
            Path version = folder(lookalike.resolve(ownFolder.getFileName().toString()), "rwxr-xr-x", OTHER);
            for (String name : names) {
                Path copy = Files.copy(marker, version.resolve(name));
                Files.setPosixFilePermissions(copy, PosixFilePermissions.fromString("rwxr-xr-x"));
                Files.setAttribute(copy, "unix:uid", OTHER);
                Files.setAttribute(copy, "unix:gid", OTHER);
            }
            pairs.addAll(List.of(place.toString(), place.equals(shared) ? "quintaver" : "quintaver-" + VICTIM,
                    "other"));
        }

        int runs = runs();
        List<String> command = new ArrayList<>(asUser(OTHER));
        command.addAll(List.of(swapper.toString(), Long.toString(RACE_BUDGET.toSeconds() + 120),
                Integer.toString(OTHER_HELD_MICROSECONDS), Integer.toString(VICTIM_HELD_MICROSECONDS)));
        command.addAll(pairs);
        List<ChildJvm.Result> results = new ArrayList<>();
        String swapperOutput;
        long start = System.nanoTime();
        try (WatchedProcess swapping = new WatchedProcess(new ProcessBuilder(command).directory(root.toFile()))) {
            long end = start + RACE_BUDGET.toNanos();
            ExecutorService pool = Executors.newFixedThreadPool(PARALLEL);
            try {
                List<Future<ChildJvm.Result>> pending = new ArrayList<>();
                for (int i = 0; i < runs; i++) {
                    pending.add(pool.submit(() -> System.nanoTime() < end ? ChildJvm.run(victim()) : null));
                }
                for (Future<ChildJvm.Result> result : pending) {
                    if (result.get() != null) {
                        results.add(result.get());
                    }
                }
            } finally {
                pool.shutdownNow();
            }
            assertTrue(swapping.process().isAlive(), "the swapper ended early:\n" + swapping.output());
            List<String> lines = swapping.output().lines().toList();
            swapperOutput = String.join(", ", lines.subList(Math.max(0, lines.size() - pairs.size() / 3), lines.size()));
        }

        String summary = results.size() + " of " + runs + " victim JVMs ran in "
                + Duration.ofNanos(System.nanoTime() - start).toSeconds() + " s; their outcomes: "
                + results.stream().collect(Collectors.groupingBy(JarNativesRaceTest::outcome, Collectors.counting()))
                + "; the swapper: " + swapperOutput;
        System.out.println(summary);
        assertTrue(results.size() >= Math.min(runs, 20), summary);
        assertEquals(List.of(), list(markers), "the other user's library ran in victim JVMs (their pids); " + summary);
        for (ChildJvm.Result result : results) {
            assertEquals(ownLibrary, loadedFrom(result), summary);
        }
        assertFalse(ownLibrary.startsWith(shared), "the libraries were loaded from a folder others may change: "
                + ownLibrary);
        assertEquals(List.of(), list(shared).stream().filter(name -> !name.equals("other")).toList(),
                "nothing is extracted where others may write");
        assertEquals(sticky.resolve("quintaver-" + VICTIM), ownBase, "the private fallback folder in the sticky folder");
        assertEquals("rwx------", PosixFilePermissions.toString(
                Files.getPosixFilePermissions(ownBase, LinkOption.NOFOLLOW_LINKS)));
    }

    /** The victim's JVM: uid 65534 with its cache in the shared folder and the sticky temporary folder. */
    private ProcessBuilder victim() {
        List<String> jars = Arrays.stream(build.classPath().split(File.pathSeparator))
                .filter(jar -> jar.endsWith("-quintaver.jar") || jar.endsWith("-quintaver-tests.jar"))
                .toList();
        assertEquals(2, jars.size(), "quintaver.jar and quintaver-tests.jar in " + build.classPath());
        ProcessBuilder builder = ChildJvm.builder(String.join(File.pathSeparator, jars),
                root.resolve("no-libraries").toString(), QuintaverLibraryTest.Child.class);
        List<String> command = builder.command();
        command.add(command.indexOf("-cp"), "-Djava.io.tmpdir=" + sticky);
        command.addAll(0, asUser(VICTIM));
        Map<String, String> environment = builder.environment();
        environment.put("XDG_CACHE_HOME", shared.toString());
        environment.put("HOME", root.resolve("home").toString());
        environment.remove("XDG_RUNTIME_DIR");
        return builder.directory(root.toFile());
    }

    private static String outcome(ChildJvm.Result result) {
        if (result.exitCode() == 0) {
            return "loaded";
        }
        return result.output().contains("refused: ") ? "refused" : "exit " + result.exitCode();
    }

    private static Path loadedFrom(ChildJvm.Result result) {
        assertEquals(0, result.exitCode(), result.output());
        assertTrue(result.output().contains("lstat=0 dir=true"), result.output());
        String line = result.output().lines().filter(l -> l.startsWith("location=")).findFirst().orElseThrow();
        return Path.of(line.substring("location=".length()));
    }

    private static List<String> asUser(int uid) {
        return List.of("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups");
    }

    private static int runs() {
        String value = System.getProperty("quintaver.raceRuns", System.getenv("QUINTAVER_RACE_RUNS"));
        return value == null ? DEFAULT_RUNS : Integer.parseInt(value);
    }

    private static Path folder(Path path, String mode, int owner) throws IOException {
        if (!Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)) {
            Files.createDirectory(path);
        }
        Files.setPosixFilePermissions(path, PosixFilePermissions.fromString(mode));
        Files.setAttribute(path, "unix:uid", owner, LinkOption.NOFOLLOW_LINKS);
        Files.setAttribute(path, "unix:gid", owner, LinkOption.NOFOLLOW_LINKS);
        return path;
    }

    private static Path compile(Path folder, String name, String source, String... options) throws Exception {
        Path file = Files.writeString(folder.resolve(name), source);
        List<String> command = new ArrayList<>(List.of("gcc", "-Wall", "-Wextra", "-Werror"));
        command.addAll(List.of(options));
        command.add(file.toString());
        Command.check(command.toArray(String[]::new));
        Path output = Path.of(command.get(command.indexOf("-o") + 1));
        Files.setPosixFilePermissions(output, PosixFilePermissions.fromString("rwxr-xr-x"));
        return output;
    }

    private static boolean onPath(String program) {
        return Arrays.stream(System.getenv().getOrDefault("PATH", "").split(File.pathSeparator))
                .anyMatch(dir -> !dir.isEmpty() && Files.isExecutable(Path.of(dir, program)));
    }

    private static List<String> list(Path folder) {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.map(p -> p.getFileName().toString()).sorted().toList();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
