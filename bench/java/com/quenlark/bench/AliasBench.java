// SPDX-License-Identifier: Apache-2.0
// Resolving alias records through the natives against java.nio.file, find and the C floor; in
// the scale mode, the search for a moved file in trees of 10,000 to 1,000,000 files.
package com.quenlark.bench;

import com.quenlark.util.macos.macosx.AliasRecord;
import com.quenlark.util.macos.macosx.FSRef;
import com.quenlark.util.macos.macosx.MacOSXNativeAliasManagerRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeFileManagerRoutines;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * The alias of an unmoved file resolved against Files.exists + readAttributes; and, in a tree
 * of 100,000 files, the alias of a file moved into a sibling directory and across the tree
 * resolved by handle and by search, against a bare directory walk and {@code find -xdev -inum}.
 * The scale mode times the searches in trees of 10,000, 100,000 and 1,000,000 files.
 */
final class AliasBench implements ScaleBenchmark {
    private static final int FILES_PER_DIRECTORY = 1000;
    private static final int DIRECTORIES_PER_GROUP = 10;

    private final MacOSXNativeFileManagerRoutines files = new MacOSXNativeFileManagerRoutines();
    private final MacOSXNativeAliasManagerRoutines aliases = new MacOSXNativeAliasManagerRoutines();

    @Override
    public String name() {
        return "alias";
    }

    @Override
    public void run() throws Exception {
        try (ScratchDirectory scratch = new ScratchDirectory("alias-bench")) {
            unmoved(scratch.path());
        }
        try (Tree tree = new Tree(100_000)) {
            moved(tree);
        }
    }

    @Override
    public void scale() throws Exception {
        for (int size : new int[] {10_000, 100_000, 1_000_000}) {
            try (Tree tree = new Tree(size)) {
                searches(tree);
            }
        }
    }

    /**
     * A tree of empty files, root/gGG/dDD/fFFFF (groups of 10 directories of 1000 files), with
     * the file that moves at home (g00/d00/wanderer), a sibling directory of home (g00/d05) and
     * a far one (far/a/b/c) that only a walk of the whole tree reaches: breadth first, every
     * file's entry comes before it. Removed with everything in it when closed.
     */
    private final class Tree implements AutoCloseable {
        final int size;
        final ScratchDirectory scratch;
        final Path root;
        final Path home;
        final Path sibling;
        final Path far;
        final double madeMs;
        final long inode;
        final AliasRecord alias;
        final byte[] asMade;

        Tree(int size) throws Exception {
            this.size = size;
            scratch = new ScratchDirectory("alias-bench");
            try {
                root = scratch.path();
                int groups = Math.max(1, size / (DIRECTORIES_PER_GROUP * FILES_PER_DIRECTORY));
                madeMs = AliasFloor.makeTree(root.toString(), groups, DIRECTORIES_PER_GROUP,
                        FILES_PER_DIRECTORY) / 1e6;
                far = Files.createDirectories(root.resolve("far/a/b/c"));
                home = Files.createFile(root.resolve("g00/d00/wanderer"));
                sibling = root.resolve("g00/d05");
                inode = ((Number) Files.getAttribute(home, "unix:ino")).longValue();
                alias = aliasOf(home);
                asMade = alias.aliasBytes.clone();
            } catch (Exception e) {
                close();
                throw e;
            }
        }

        String where(Path dir) {
            return root.relativize(dir).toString();
        }

        @Override
        public void close() throws IOException {
            // The quick removal first; the scratch directory removes whatever it left.
            try {
                AliasFloor.removeBelow(scratch.path().toString());
            } finally {
                scratch.close();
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
        String ours = "libQuintaver FSResolveAliasWithMountFlags";
        String java = "Files.exists + readAttributes basic";
        // Interleaved: the ratio is of calls that met the same load.
        Harness.Table table = Harness.table("resolving the alias of an unmoved file: ns per call")
                .interleaved()
                .add(ours, () -> {
                    int status = aliases.FSResolveAliasWithMountFlags(null, alias, found,
                            MacOSXNativeAliasManagerRoutines.kARMNoUI);
                    if (status != 0) {
                        throw new IllegalStateException("resolve gave " + status);
                    }
                    Harness.sink += found.refBytes[0];
                })
                .add(java, () -> {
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
                        AliasFloor.resolveLoop(file.toString(), calls));
        table.note(String.format("the native over %s: %.2f by median, %.2f by least time (goal: at most 2)",
                        java, table.median(ours) / table.median(java), table.minimum(ours) / table.minimum(java)))
                .print();
    }

    private void moved(Tree tree) throws Exception {
        int[] lastStatus = new int[1];
        Harness.Table table = Harness.table("resolving the alias of a file moved out of its"
                + " directory, in a tree of " + tree.size + " files: ns per call");
        table.add("libQuintaver, by handle (to " + tree.where(tree.sibling) + ")",
                calls -> resolveMoved(tree, tree.sibling, calls, lastStatus));
        String handleStatus = "native by handle: result " + lastStatus[0];
        table.add("C: FSResolve..., by handle", calls -> AliasFloor.resolveMovedLoop(
                tree.home.toString(), tree.sibling.resolve("wanderer").toString(), calls, lastStatus));
        String cHandleStatus = "C by handle: OSErr " + lastStatus[0];
        String searchStatus = bySearch(tree, table, lastStatus);
        String findOutput = addWalks(tree, table);
        table.note(String.format("tree made in %.0f ms (%d empty files)", tree.madeMs, tree.size))
                .note("process has CAP_DAC_READ_SEARCH: " + AliasFloor.hasDacReadSearch()
                        + " (with it a moved file is opened by its handle)")
                .note(handleStatus + " (1: found, record rewritten); " + cHandleStatus)
                .note(searchStatus)
                .note("find printed: " + findOutput.strip())
                .print();
    }

    // Searches, at every size, side by side with the bare walk and find.
    private void searches(Tree tree) throws Exception {
        int[] lastStatus = new int[1];
        // A walk of a million files takes about a second: fewer batches for the larger trees.
        int samples = tree.size >= 1_000_000 ? 5 : tree.size >= 100_000 ? 11 : 21;
        Harness.Table table = Harness.table("the search for a moved file in a tree of "
                + tree.size + " files: ns per call").samples(samples);
        String searchStatus = bySearch(tree, table, lastStatus);
        String findOutput = addWalks(tree, table);
        String across = "libQuintaver, by search (to " + tree.where(tree.far) + ")";
        String sibling = "libQuintaver, by search (to " + tree.where(tree.sibling) + ")";
        table.note(String.format("tree made in %.0f ms; %d batches each", tree.madeMs, samples))
                .note(searchStatus);
        if (!searchStatus.startsWith("no search")) {
            table.note(String.format("to the sibling: %.3f ms (goal: within 1 ms); across the tree,"
                            + " over find: %.2f (goal: at most 1); over the bare walk: %.2f",
                    table.median(sibling) / 1e6,
                    table.median(across) / table.median("find -xdev -inum (a process)"),
                    table.median(across) / table.median("C floor: getdents64 walk")));
        }
        table.note("find printed: " + findOutput.strip()).print();
    }

    // The searches (the thread's CAP_DAC_READ_SEARCH lowered) to the sibling and across the
    // tree, through the native and from C. What they gave.
    private String bySearch(Tree tree, Harness.Table table, int[] lastStatus) throws Exception {
        boolean held = AliasFloor.hasDacReadSearch();
        if (held && !AliasFloor.setDacReadSearch(false)) {
            return "no search measured: CAP_DAC_READ_SEARCH could not be lowered";
        }
        try {
            StringBuilder status = new StringBuilder("by search without CAP_DAC_READ_SEARCH:");
            for (Path to : new Path[] {tree.sibling, tree.far}) {
                String where = tree.where(to);
                table.add("libQuintaver, by search (to " + where + ")",
                        calls -> resolveMoved(tree, to, calls, lastStatus));
                status.append(" native to ").append(where).append(" result ").append(lastStatus[0]);
                table.add("C: FSResolve..., by search (to " + where + ")",
                        calls -> AliasFloor.resolveMovedLoop(tree.home.toString(),
                                to.resolve("wanderer").toString(), calls, lastStatus));
                status.append(", C OSErr ").append(lastStatus[0]).append(';');
            }
            return status.append(" (1 or 0: found; -43: not found)").toString();
        } finally {
            if (held && !AliasFloor.setDacReadSearch(true)) {
                throw new IllegalStateException("CAP_DAC_READ_SEARCH not raised again");
            }
        }
    }

    // With the file moved across the tree: the bare getdents64 walk to it and a find run over
    // the tree. What find printed.
    private String addWalks(Tree tree, Harness.Table table) throws Exception {
        Path moved = tree.far.resolve("wanderer");
        Files.move(tree.home, moved);
        try {
            table.add("C floor: getdents64 walk",
                    calls -> AliasFloor.walkLoop(tree.root.toString(), tree.inode, calls));
            table.add("find -xdev -inum (a process)",
                    () -> find(tree.root, tree.inode, ProcessBuilder.Redirect.DISCARD));
            return find(tree.root, tree.inode, ProcessBuilder.Redirect.PIPE);
        } finally {
            Files.move(moved, tree.home);
        }
    }

    // Times only the resolves after the move; before each, the file was resolved at home.
    private long resolveMoved(Tree tree, Path toDir, int calls, int[] lastStatus)
            throws IOException {
        Path moved = toDir.resolve(tree.home.getFileName());
        FSRef found = new FSRef();
        AliasRecord alias = tree.alias;
        long took = 0;
        for (int i = 0; i < calls; i++) {
            System.arraycopy(tree.asMade, 0, alias.aliasBytes, 0, tree.asMade.length);
            aliases.FSResolveAliasWithMountFlags(null, alias, found, 0);
            Files.move(tree.home, moved);
            System.arraycopy(tree.asMade, 0, alias.aliasBytes, 0, tree.asMade.length);
            long start = System.nanoTime();
            lastStatus[0] = aliases.FSResolveAliasWithMountFlags(null, alias, found,
                    MacOSXNativeAliasManagerRoutines.kARMNoUI);
            took += System.nanoTime() - start;
            Files.move(moved, tree.home);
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
