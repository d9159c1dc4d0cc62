// SPDX-License-Identifier: Apache-2.0
// The "bsd" attribute view through the wrapping provider: in this JVM on a file system made from
// it, and in a child JVM that installs it as the default provider, where java.nio code that
// knows nothing of it goes on working.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.ChildJvm;
import java.io.File;
import java.net.URI;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardWatchEventKinds;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.time.Instant;
import java.util.EnumSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class BsdFileSystemProviderTest {
    private static final FileSystem BSD =
            new BsdFileSystemProvider(FileSystems.getDefault().provider()).getFileSystem(URI.create("file:///"));

    @TempDir
    Path tmp;

    private static boolean inodeFlagsWork(Path file) {
        try {
            BsdFiles.setFlags(file, Set.of());
            return true;
        } catch (Exception e) {
            return false;
        }
    }

    @Test
    void theViewReadsAndSetsWhatBsdFilesDoes() throws Exception {
        Path file = BSD.getPath(Files.writeString(tmp.resolve("file"), "abc").toString());
        Path link = Files.createSymbolicLink(BSD.getPath(tmp.resolve("link").toString()), file.getFileName());
        assertSame(BSD, link.getFileSystem());
        assertTrue(BSD.supportedFileAttributeViews().containsAll(Set.of("bsd", "basic", "posix", "unix")));

        Map<String, Object> all = Files.readAttributes(link, "bsd:*", LinkOption.NOFOLLOW_LINKS);
        FileStatus itself = BsdFiles.status(Path.of(link.toString()), LinkOption.NOFOLLOW_LINKS);
        assertEquals(itself.inode(), all.get("ino"));
        assertEquals(true, all.get("isSymbolicLink"));
        assertEquals(Set.of(), all.get("flags"));
        assertTrue(all.containsKey("birthTime"));
        assertEquals(Map.of("size", 3L, "nlink", 1), Files.readAttributes(link, "bsd:size,nlink"));
        assertEquals(BsdFiles.status(Path.of(file.toString())), Files.readAttributes(link, FileStatus.class));
        assertEquals(Files.getAttribute(file, "unix:ino"), Files.getAttribute(link, "bsd:ino"), "other views pass");
        assertThrows(IllegalArgumentException.class, () -> Files.getAttribute(file, "bsd:color"));
        assertThrows(NoSuchFileException.class, () -> Files.getAttribute(file.resolveSibling("none"), "bsd:flags"));

        Assume.present(inodeFlagsWork(Path.of(file.toString())), "a file system with inode flags under " + tmp);
        Files.setAttribute(file, "bsd:flags", EnumSet.of(BsdFlag.NODUMP));
        assertEquals(Set.of(BsdFlag.NODUMP), Files.getAttribute(link, "bsd:flags"));
        BsdFileAttributeView view = Files.getFileAttributeView(link, BsdFileAttributeView.class);
        assertEquals("bsd", view.name());
        view.setFlags(Set.of());
        assertEquals(Set.of(), view.readAttributes().flags());
        assertThrows(ClassCastException.class, () -> Files.setAttribute(file, "bsd:flags", Set.of("nodump")));
        FileTime when = FileTime.from(Instant.parse("2030-01-02T03:04:05.000000006Z"));
        Files.setAttribute(file, "bsd:lastModifiedTime", when);
        assertEquals(when, Files.getAttribute(file, "bsd:lastModifiedTime"));
    }

    @Test
    void pathsStayOnTheWrappingFileSystem() throws Exception {
        Path dir = BSD.getPath(tmp.toString());
        Files.createDirectories(dir.resolve("a/b"));
        Files.writeString(dir.resolve("a/b/c.txt"), "c");
        try (Stream<Path> walk = Files.walk(dir)) {
            List<Path> found = walk.collect(Collectors.toList());
            assertEquals(4, found.size(), found.toString());
            for (Path p : found) {
                assertSame(BSD, p.getFileSystem(), p.toString());
            }
        }
        try (Stream<Path> listing = Files.list(dir.resolve("a"))) {
            assertEquals(List.of(dir.resolve("a/b")), listing.collect(Collectors.toList()));
        }
        assertSame(BSD, dir.getParent().getFileSystem());
        assertEquals(new File(tmp.toString()), dir.toFile(), "a file of the platform's file system");
        assertSame(BSD, dir.toAbsolutePath().getRoot().getFileSystem());
        assertEquals(dir.resolve("a/b/c.txt"), BSD.provider().getPath(dir.resolve("a/b/c.txt").toUri()));
        assertTrue(BSD.getPathMatcher("glob:**.txt").matches(dir.resolve("a/b/c.txt")));
        Files.move(dir.resolve("a/b/c.txt"), dir.resolve("d.txt"));
        assertEquals("c", Files.readString(dir.resolve("d.txt")));
        assertTrue(Files.isSameFile(dir.resolve("d.txt"), Path.of(tmp.resolve("d.txt").toString())));
    }

    /** Runs with the provider installed as the JVM's default. */
    public static final class InstalledAsDefault {
        public static void main(String[] args) throws Exception {
            Path dir = Path.of(args[0]);
            System.out.println("provider=" + FileSystems.getDefault().provider().getClass().getName());
            Path file = Files.writeString(dir.resolve("file"), "hello");
            System.out.println("file.toPath=" + (new File(file.toString()).toPath().getFileSystem() == FileSystems.getDefault()));
            System.out.println("toFile=" + file.toFile().toPath().equals(file));
            try (FileSystem zip = FileSystems.newFileSystem(dir.resolve("z.zip"), java.util.Map.of("create", "true"))) {
                Files.copy(file, zip.getPath("/in-zip"));
                System.out.println("zip=" + Files.readString(zip.getPath("/in-zip")));
            }
            WatchService watcher = dir.getFileSystem().newWatchService();
            dir.register(watcher, StandardWatchEventKinds.ENTRY_CREATE);
            Files.createFile(dir.resolve("watched"));
            WatchKey key = watcher.poll(10, java.util.concurrent.TimeUnit.SECONDS);
            Path created = dir.resolve((Path) key.pollEvents().get(0).context());
            System.out.println("watched=" + Files.exists(created) + " " + created.getFileSystem().provider().getClass().getSimpleName());
            System.out.println("ino=" + Files.getAttribute(file, "bsd:ino").equals(Files.getAttribute(file, "unix:ino")));
            BasicFileAttributes basic = Files.readAttributes(file, BasicFileAttributes.class);
            System.out.println("basic size=" + basic.size());
            System.out.println("read=" + Files.readString(file));
            System.out.println("flags=" + Files.getAttribute(file, "bsd:flags"));
            System.out.println("status=" + (Files.readAttributes(file, FileStatus.class).size() == 5));
        }
    }

    @Test
    void installedAsTheDefaultProviderEveryPathHasTheView() throws Exception {
        ProcessBuilder child = ChildJvm.builder(InstalledAsDefault.class, tmp.toString());
        child.command().add(1, "-Djava.nio.file.spi.DefaultFileSystemProvider=" + BsdFileSystemProvider.class.getName());
        ChildJvm.Result r = ChildJvm.run(child);
        assertEquals(0, r.exitCode(), r.output());
        for (String line : List.of("provider=" + BsdFileSystemProvider.class.getName(), "file.toPath=true",
                "toFile=true", "zip=hello", "watched=true BsdFileSystemProvider",
                "ino=true", "basic size=5", "read=hello", "flags=[]", "status=true")) {
            assertTrue(r.output().contains(line + "\n"), "no '" + line + "' in:\n" + r.output());
        }
    }

    @Test
    void onlyThePlatformsFileProviderIsWrapped() throws Exception {
        Path zip = tmp.resolve("z.zip");
        try (FileSystem zipfs = FileSystems.newFileSystem(zip, Map.of("create", "true"))) {
            assertThrows(IllegalArgumentException.class, () -> new BsdFileSystemProvider(zipfs.provider()));
            assertInstanceOf(BsdFileSystemProvider.class, BSD.provider());
            assertNotNull(zipfs.getPath("/"));
        }
    }
}
