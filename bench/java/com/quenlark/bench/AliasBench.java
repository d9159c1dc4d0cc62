// Resolving alias records through the natives against java.nio.file, find and the C floor.
package com.quenlark.bench;

import com.quenlark.util.macos.macosx.AliasRecord;
import com.quenlark.util.macos.macosx.FSRef;
import com.quenlark.util.macos.macosx.MacOSXNativeAliasManagerRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeFileManagerRoutines;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/**
 * The alias of an unmoved file resolved against Files.exists + readAttributes; and, in a tree
 * of 100,000 files, the alias of a file moved into another directory resolved by handle and by
 * search against {@code find -xdev -inum}.
 */
final class AliasBench implements Benchmark {
    private static final int DIRECTORIES = 100;
    private static final int FILES_PER_DIRECTORY = 1000;

    private final MacOSXNativeFileManagerRoutines files = new MacOSXNativeFileManagerRoutines();
    private final MacOSXNativeAliasManagerRoutines aliases = new MacOSXNativeAliasManagerRoutines();

    @Override
    public String name() {
        return "alias";
    }

    @Override
    public void run() throws Exception {
        Path tree = Files.createTempDirectory("alias-bench");
        try {
            unmoved(tree);
            moved(tree);
        } finally {
            try (Stream<Path> all = Files.walk(tree)) {
                for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) {
                    Files.delete(p);
                }
            }
        }
    }

    private AliasRecord aliasOf(Path path) {
        FSRef ref = new FSRef();
        AliasRecord alias = new AliasRecord();
        int status = files.FSPathMakeRef(path.toString(), ref, false);
        if (status == 0) {
            status = aliases.FSNewAlias(null, ref, alias);
        }
        if (status != 0) {
            throw new IllegalStateException("no alias of " + path + ": " + status);
        }
        return alias;
    }

    private void unmoved(Path dir) throws Exception {
        Path file = Files.createFile(dir.resolve("unmoved"));
        AliasRecord alias = aliasOf(file);
        FSRef found = new FSRef();
        Harness.table("resolving the alias of an unmoved file: ns per call")
                .add("libQuintaver FSResolveAliasWithMountFlags", () -> {
                    int status = aliases.FSResolveAliasWithMountFlags(null, alias, found,
                            MacOSXNativeAliasManagerRoutines.kARMNoUI);
                    if (status != 0) {
                        throw new IllegalStateException("resolve gave " + status);
                    }
                    Harness.sink += found.refBytes[0];
                })
                .add("Files.exists + readAttributes basic", () -> {
                    if (Files.exists(file)) {
                        Harness.sink += Files.readAttributes(file, BasicFileAttributes.class)
                                .size();
                    }
                })
                .add("Files.exists + readAttributes unix:*", () -> {
                    if (Files.exists(file)) {
                        Harness.sink += Files.readAttributes(file, "unix:*").size();
                    }
                })
                .add("C: FSResolveAliasWithMountFlags", calls ->
                        AliasFloor.resolveLoop(file.toString(), calls))
                .print();
        Files.delete(file);
    }

    private void moved(Path tree) throws Exception {
        long start = System.nanoTime();
        for (int d = 0; d < DIRECTORIES; d++) {
            Path dir = Files.createDirectory(tree.resolve(String.format("d%03d", d)));
            for (int f = 0; f < FILES_PER_DIRECTORY; f++) {
                Files.createFile(dir.resolve(String.format("f%04d", f)));
            }
        }
        double madeMs = (System.nanoTime() - start) / 1e6;

        // The search goes through directories in the order the tree lists them: the one
        // listed first is reached early, the one listed last after every other.
        Path homeDir = tree.resolve("d000");
        List<Path> listed = new ArrayList<>();
        try (Stream<Path> entries = Files.list(tree)) {
            entries.filter(p -> !p.equals(homeDir)).forEach(listed::add);
        }
        Path near = listed.get(0);
        Path far = listed.get(listed.size() - 1);
        Path home = Files.createFile(homeDir.resolve("wanderer"));
        AliasRecord alias = aliasOf(home);
        byte[] asMade = alias.aliasBytes.clone();
        long inode = ((Number) Files.getAttribute(home, "unix:ino")).longValue();

        boolean capable = AliasFloor.hasDacReadSearch();
        int[] lastStatus = new int[1];
        Harness.Table table = Harness.table("resolving the alias of a file moved into another "
                + "directory of a tree of " + DIRECTORIES * FILES_PER_DIRECTORY
                + " files: ns per call");
        String farName = tree.relativize(far).toString();
        table.add("libQuintaver, by handle (to " + farName + ")",
                calls -> resolveMoved(alias, asMade, home, far, calls, lastStatus));
        String handleStatus = "native by handle: result " + lastStatus[0];
        table.add("C: FSResolve..., by handle", calls -> AliasFloor.resolveMovedLoop(
                home.toString(), far.resolve("wanderer").toString(), calls, lastStatus));
        String cHandleStatus = "C by handle: OSErr " + lastStatus[0];

        String searchStatus = "no search measured: CAP_DAC_READ_SEARCH could not be lowered";
        if (AliasFloor.setDacReadSearch(false)) {
            try {
                String nearName = tree.relativize(near).toString();
                table.add("libQuintaver, by search (to " + nearName + ")",
                        calls -> resolveMoved(alias, asMade, home, near, calls, lastStatus));
                int nearStatus = lastStatus[0];
                table.add("C: FSResolve..., by search (to " + nearName + ")",
                        calls -> AliasFloor.resolveMovedLoop(home.toString(),
                                near.resolve("wanderer").toString(), calls, lastStatus));
                int cNearStatus = lastStatus[0];
                table.add("libQuintaver, by search (to " + farName + ")",
                        calls -> resolveMoved(alias, asMade, home, far, calls, lastStatus));
                searchStatus = "by search without CAP_DAC_READ_SEARCH: native to " + nearName
                        + " result " + nearStatus + ", C OSErr " + cNearStatus + "; native to "
                        + farName + " result " + lastStatus[0];
            } finally {
                if (!AliasFloor.setDacReadSearch(true)) {
                    throw new IllegalStateException("CAP_DAC_READ_SEARCH not raised again");
                }
            }
        }

        Files.move(home, far.resolve("wanderer"));
        String findOutput = find(tree, inode, ProcessBuilder.Redirect.PIPE);
        table.add("find -xdev -inum (a process)",
                () -> find(tree, inode, ProcessBuilder.Redirect.DISCARD));
        Files.move(far.resolve("wanderer"), home);

        table.note(String.format("tree made in %.0f ms (%d directories of %d empty files)",
                        madeMs, DIRECTORIES, FILES_PER_DIRECTORY))
                .note("process has CAP_DAC_READ_SEARCH: " + capable
                        + " (with it a moved file is opened by its handle)")
                .note(handleStatus + " (1: found, record rewritten); " + cHandleStatus)
                .note(searchStatus + " (-43: not found within the search bound)")
                .note("find printed: " + findOutput.strip())
                .print();
    }

    // Times only the resolves after the move; before each, the file was resolved at home.
    private long resolveMoved(AliasRecord alias, byte[] asMade, Path home, Path toDir, int calls,
                              int[] lastStatus) throws IOException {
        Path moved = toDir.resolve(home.getFileName());
        FSRef found = new FSRef();
        long took = 0;
        for (int i = 0; i < calls; i++) {
            System.arraycopy(asMade, 0, alias.aliasBytes, 0, asMade.length);
            aliases.FSResolveAliasWithMountFlags(null, alias, found, 0);
            Files.move(home, moved);
            System.arraycopy(asMade, 0, alias.aliasBytes, 0, asMade.length);
            long start = System.nanoTime();
            lastStatus[0] = aliases.FSResolveAliasWithMountFlags(null, alias, found,
                    MacOSXNativeAliasManagerRoutines.kARMNoUI);
            took += System.nanoTime() - start;
            Files.move(moved, home);
        }
        return took;
    }

    private static String find(Path tree, long inode, ProcessBuilder.Redirect out)
            throws IOException, InterruptedException {
        Process find = new ProcessBuilder("find", tree.toString(), "-xdev", "-inum",
                Long.toString(inode)).redirectOutput(out).start();
        String text = out == ProcessBuilder.Redirect.PIPE
                ? new String(find.getInputStream().readAllBytes()) : "";
        if (find.waitFor() != 0) {
            throw new IllegalStateException("find failed");
        }
        return text;
    }
}
