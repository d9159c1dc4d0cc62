// SPDX-License-Identifier: Apache-2.0
// A system library the natives need that is not installed is named with the Debian package that
// provides it: hidden from a child JVM in a mount namespace of its own; the table of packages
// checked against dpkg; the dynamic loader's other messages read the same way.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.Privileges;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

class SystemLibrariesTest {
    /**
     * Runs a command with one library hidden from the dynamic loader: in a private mount
     * namespace, the library's folder is covered by a tmpfs of links to everything in it but the
     * library's soname (the folder itself reached through a bind mount made first).
     *   sh -c HIDE sh WORK FOLDER SONAME COMMAND...
     */
    private static final String HIDE = """
            set -e
            work=$1 folder=$2 soname=$3
            shift 3
            mkdir "$work/real" "$work/shown"
            mount --bind "$folder" "$work/real"
            mount -t tmpfs tmpfs "$work/shown"
            ln -s "$work/real"/* "$work/shown/"
            rm "$work/shown/$soname"
            mount --bind "$work/shown" "$folder"
            exec "$@"
            """;

    private static final Pattern LDD_LINE = Pattern.compile("^\\s*(\\S+) => (/\\S+) \\(0x[0-9a-f]+\\)$",
            Pattern.MULTILINE);

    /** The library hidden, its package, and whether libQuintaver comes from java.library.path. */
    enum Hidden {
        LIBSECRET("libsecret-1.so.0", "libsecret-1-0", false),
        LIBSYSTEMD("libsystemd.so.0", "libsystemd0", false),
        LIBBLKID("libblkid.so.1", "libblkid1", false),
        LIBSECRET_FOR_THE_LIBRARY_ON_JAVA_LIBRARY_PATH("libsecret-1.so.0", "libsecret-1-0", true);

        final String soname;
        final String debianPackage;
        final boolean onLibraryPath;

        Hidden(String soname, String debianPackage, boolean onLibraryPath) {
            this.soname = soname;
            this.debianPackage = debianPackage;
            this.onLibraryPath = onLibraryPath;
        }
    }

    @TempDir
    Path temp;

    @ParameterizedTest
    @EnumSource(Hidden.class)
    void aMissingSystemLibraryIsNamedWithItsPackage(Hidden hidden) throws Exception {
        assumeTrue(Privileges.isRoot(), "needs root to mount in a namespace of its own");
        assumeTrue(onPath("unshare"), "unshare is missing");
        Command.Result probe = Command.run("unshare", "--mount", "--propagation", "private", "true");
        assumeTrue(probe.succeeded(), "cannot make a mount namespace here: " + probe.output());
        Map<String, String> needed = neededSystemLibraries(Path.of(ChildJvm.libraryDirectory(), "libQuintaver.so"));
        assertTrue(needed.containsKey(hidden.soname), "libQuintaver needs " + hidden.soname + ": " + needed);
        Path folder = Path.of(needed.get(hidden.soname)).getParent().toRealPath();
        Path work = Files.createDirectory(temp.resolve("work"));
        Path cache = Files.createDirectory(temp.resolve("cache"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Path tmp = Files.createDirectory(temp.resolve("tmp"));
        Path libraryPath = hidden.onLibraryPath ? Path.of(ChildJvm.libraryDirectory())
                : Files.createDirectory(temp.resolve("no-libraries"));
        ProcessBuilder child = LoaderRun.child(LoaderRun.classPath(), libraryPath,
                Map.of(QuintaverLibrary.CACHE_DIR_PROPERTY, cache.toString(), "java.io.tmpdir", tmp.toString()));
        child.command().addAll(0, List.of("unshare", "--mount", "--propagation", "private", "sh", "-c", HIDE, "sh",
                work.toString(), folder.toString(), hidden.soname));

        String message = LoaderRun.refusal(ChildJvm.run(child));
        assertTrue(message.contains("needs " + hidden.soname + ", which is not installed: install the Debian package "
                + hidden.debianPackage), message);
        assertFalse(Files.exists(tmp.resolve("quintaver-" + Files.getAttribute(temp, "unix:uid"))),
                "a missing system library is missing everywhere: no other folder is tried");
    }

    @Test
    void everySystemLibraryTheNativesNeedHasItsPackageNamed() throws Exception {
        assumeTrue(onPath("dpkg") && onPath("ldd"), "needs dpkg and ldd");
        Path natives = Files.createDirectory(temp.resolve("natives"));
        Map<String, String> needed = new TreeMap<>();
        for (String name : LoaderRun.copyJarNatives(natives)) {
            neededSystemLibraries(natives.resolve(name)).forEach((soname, path) -> {
                if (!Path.of(path).startsWith(natives) && !isSanitizerRuntime(soname)) {
                    needed.put(soname, path);
                }
            });
        }
        assertTrue(needed.containsKey("libc.so.6"), needed.toString());
        Map<String, Set<String>> installers = installedBy(needed.keySet());
        for (var library : needed.entrySet()) {
            String named = DebianPackages.providing(library.getKey()).orElseThrow(() -> new AssertionError(
                    library.getKey() + " (" + library.getValue() + ") is needed but has no package in DebianPackages"));
            Set<String> packages = installers.getOrDefault(library.getKey(), Set.of());
            assertTrue(packages.contains(named), library.getKey() + " is installed by " + packages + ", not " + named);
        }
    }

    @Test
    void everyPackageNamedIsTheOneThatInstallsTheLibrary() throws Exception {
        assumeTrue(onPath("dpkg"), "needs dpkg");
        List<String> notInstalled = new ArrayList<>();
        Map<String, Set<String>> installers = installedBy(DebianPackages.all().keySet());
        for (var entry : DebianPackages.all().entrySet()) {
            Set<String> packages = installers.getOrDefault(entry.getKey(), Set.of());
            if (packages.isEmpty()) {
                notInstalled.add(entry.getKey());
            } else {
                assertTrue(packages.contains(entry.getValue()),
                        entry.getKey() + " is installed by " + packages + ", not " + entry.getValue());
            }
        }
        assertTrue(notInstalled.size() < DebianPackages.all().size(), "none of the libraries is installed here");
        if (!notInstalled.isEmpty()) {
            System.out.println("not installed here, so not checked: " + notInstalled);
        }
    }

    /** The dynamic loader's other messages, as System.load reports them, and what the error then says. */
    enum Message {
        TOO_OLD("/x/libQuintaver.so: /lib/x86_64-linux-gnu/libstdc++.so.6: version `GLIBCXX_3.4.32' not found"
                + " (required by /x/libQuintaver.so)",
                "/lib/x86_64-linux-gnu/libstdc++.so.6 is older than /x/libQuintaver.so needs (version `GLIBCXX_3.4.32'"
                        + " not found): upgrade the Debian package libstdc++6", false),
        MISSING_UNKNOWN("/x/libQuintaver.so: libunheard.so.7: cannot open shared object file: No such file or directory",
                "needs libunheard.so.7, which is not installed: install the Debian package that provides it"
                        + " (apt-file search libunheard.so.7 names it)", false),
        SECURITY_POLICY("/x/libQuintaver.so: cannot apply additional memory protection after relocation:"
                + " Permission denied", "/x/libQuintaver.so cannot be run from there", true),
        UNDEFINED_SYMBOL("/x/libQuintaver.so: /x/libQuintaver.so: undefined symbol: _ZN3foo3barEv",
                "/x/libQuintaver.so: /x/libQuintaver.so: undefined symbol: _ZN3foo3barEv", false);

        final String loader;
        final String explained;
        final boolean anotherFolderMayDo;

        Message(String loader, String explained, boolean anotherFolderMayDo) {
            this.loader = loader;
            this.explained = explained;
            this.anotherFolderMayDo = anotherFolderMayDo;
        }
    }

    @ParameterizedTest
    @EnumSource(Message.class)
    void theLoadersMessagesAreExplained(Message message) {
        LoadFailure failure = LoadFailure.of(new UnsatisfiedLinkError(message.loader));
        String explained = failure.explain("/x/libQuintaver.so", List.of("libQuintaver.so", "libSystem.so"));
        assertTrue(explained.contains(message.explained), explained);
        assertEquals(message.anotherFolderMayDo, failure.folderAtFault());
    }

    /** The libraries a library needs, by soname, where the dynamic loader finds them (ldd). */
    /**
     * Whether soname is one of the sanitizer runtimes the sanitize build's natives are linked
     * with (QUINTAVER_SANITIZER_RUNTIME: libasan.so, libubsan.so), which ship with no package.
     */
    private static boolean isSanitizerRuntime(String soname) {
        String runtimes = System.getenv("QUINTAVER_SANITIZER_RUNTIME");
        return runtimes != null && Arrays.stream(runtimes.split(":"))
                .map(runtime -> Path.of(runtime).getFileName().toString())
                .anyMatch(runtime -> soname.equals(runtime) || soname.startsWith(runtime + "."));
    }

    private static Map<String, String> neededSystemLibraries(Path library) throws Exception {
        String output = Command.check("ldd", library.toString());
        Map<String, String> found = new TreeMap<>();
        for (Matcher m = LDD_LINE.matcher(output); m.find(); ) {
            found.put(m.group(1), m.group(2));
        }
        return found;
    }

    /**
     * The packages dpkg says install a file of each name, in one question (dpkg -S reads every
     * package's file list for each); a name installed by none is left out.
     */
    private static Map<String, Set<String>> installedBy(Collection<String> sonames)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("dpkg", "-S"));
        sonames.forEach(soname -> command.add("*/" + soname));
        Map<String, Set<String>> packages = new TreeMap<>();
        // "libc6:amd64, libc6-i386: /usr/lib32/libc.so.6"; dpkg fails when any name is not found.
        for (String line : Command.run(command).output().lines().toList()) {
            int colon = line.indexOf(": /");
            if (line.startsWith("diversion ") || colon < 0) {
                continue;
            }
            String soname = line.substring(line.lastIndexOf('/') + 1);
            for (String name : line.substring(0, colon).split(", ")) {
                packages.computeIfAbsent(soname, k -> new TreeSet<>()).add(name.replaceFirst(":.*", ""));
            }
        }
        return packages;
    }

    private static boolean onPath(String program) {
        return Arrays.stream(System.getenv().getOrDefault("PATH", "").split(File.pathSeparator))
                .anyMatch(dir -> !dir.isEmpty() && Files.isExecutable(Path.of(dir, program)));
    }
}
