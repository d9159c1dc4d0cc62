// SPDX-License-Identifier: Apache-2.0
// The Java API's file status and BSD flags against what java.nio sees, at the edges the
// Mac-shaped lstat's 32-bit record cannot carry (far times, nanoseconds, large sizes), and its errors
// as java.nio.file exceptions.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.Privileges;
import java.io.RandomAccessFile;
import java.math.BigDecimal;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;
import java.util.EnumSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class BsdFilesTest {
    private static final LinkOption[] NOFOLLOW = {LinkOption.NOFOLLOW_LINKS};
    private static final LinkOption[] FOLLOW = {};

    @TempDir
    Path dir;

    /** Every member against the JDK's own "unix:*" view of the same object. */
    private static void assertMatchesJdk(Path path, LinkOption... options) throws Exception {
        FileStatus s = BsdFiles.status(path, options);
        Map<String, Object> unix = Files.readAttributes(path, "unix:*", options);
        String what = path + (options.length == 0 ? " (followed)" : " (itself)");
        assertEquals(unix.get("dev"), s.device(), what);
        assertEquals(unix.get("ino"), s.inode(), what);
        assertEquals(unix.get("mode"), s.mode(), what);
        assertEquals(unix.get("nlink"), s.linkCount(), what);
        assertEquals(unix.get("uid"), s.uid(), what);
        assertEquals(unix.get("gid"), s.gid(), what);
        assertEquals(unix.get("rdev"), s.specialDevice(), what);
        assertEquals(unix.get("size"), s.size(), what);
        assertEquals(unix.get("lastModifiedTime"), s.lastModifiedTime(), what);
        assertEquals(unix.get("lastAccessTime"), s.lastAccessTime(), what);
        assertEquals(unix.get("ctime"), s.lastStatusChangeTime(), what);
        assertEquals(unix.get("isDirectory"), s.isDirectory(), what);
        assertEquals(unix.get("isSymbolicLink"), s.isSymbolicLink(), what);
        assertEquals(unix.get("isRegularFile"), s.isRegularFile(), what);
        assertEquals(unix.get("permissions"), s.permissions(), what);
    }

    @Test
    void everyKindOfObjectMatchesTheJdk() throws Exception {
        Path file = Files.writeString(dir.resolve("file"), "twelve bytes");
        Path folder = Files.createDirectory(dir.resolve("folder"));
        Path link = Files.createSymbolicLink(dir.resolve("link"), file.getFileName());
        Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rwxr-x---"));
        for (Path path : List.of(file, folder, link, Path.of("/dev/null"))) {
            assertMatchesJdk(path, NOFOLLOW);
            assertMatchesJdk(path, FOLLOW);
        }
        assertTrue(BsdFiles.status(link, NOFOLLOW).isSymbolicLink());
        assertEquals("file".length(), BsdFiles.status(link, NOFOLLOW).size());
        assertTrue(BsdFiles.status(link).isRegularFile(), "followed by default");
        assertEquals(BsdFiles.status(file).fileKey(), BsdFiles.status(link).fileKey());
        assertTrue(BsdFiles.status(Path.of("/dev/null")).isOther());
    }

    /**
     * What the 32-bit record clamps or cuts arrives whole. The times are set with touch: the
     * JDK's own setter clamps times before 1970 to 1970.
     */
    @Test
    void timesBeyond2038AndBefore1970KeepTheirNanoseconds() throws Exception {
        Path file = Files.createFile(dir.resolve("far"));
        for (Instant when : List.of(Instant.parse("2040-01-01T00:00:00.123456789Z"),
                Instant.parse("2300-01-01T00:00:00.999999999Z"),
                Instant.parse("1969-12-31T23:59:59.25Z"), Instant.parse("1950-05-01T10:00:00.000000001Z"))) {
            BigDecimal seconds = BigDecimal.valueOf(when.getEpochSecond()).add(BigDecimal.valueOf(when.getNano(), 9));
            Command.check("touch", "-m", "-d", "@" + seconds.toPlainString(), file.toString());
            assertEquals(when, BsdFiles.status(file).lastModifiedTime().toInstant());
        }
    }

    @Test
    void sizesBeyondFourGibibytesAreWhole() throws Exception {
        Path file = dir.resolve("sparse");
        long size = (5L << 30) + 7;
        try (RandomAccessFile f = new RandomAccessFile(file.toFile(), "rw")) {
            f.setLength(size);
        }
        FileStatus s = BsdFiles.status(file);
        assertEquals(size, s.size());
        assertTrue(s.blocks() < 16, "sparse: nearly nothing allocated");
    }

    @Test
    void birthTimeIsWhenTheFileWasMadeWhereTheFileSystemKeepsIt() throws Exception {
        Instant before = Instant.now().minusSeconds(1);
        Path file = Files.createFile(dir.resolve("new"));
        Files.setLastModifiedTime(file, FileTime.from(Instant.parse("2001-01-01T00:00:00Z")));
        FileStatus s = BsdFiles.status(file);
        Assume.present(s.birthTime().isPresent(), "a file system that keeps birth times under " + dir);
        Instant born = s.birthTime().orElseThrow().toInstant();
        assertFalse(born.isBefore(before), born + " is before the file was made");
        assertFalse(born.isAfter(Instant.now()), born + " is in the future");
        assertEquals(s.birthTime().orElseThrow(), s.creationTime(), "not the changed modification time");
    }

    /** Each error number as the java.nio.file exception a Java program catches, with its status. */
    @Test
    void failuresAreJavaNioExceptionsCarryingTheStatus() throws Exception {
        Path file = Files.writeString(dir.resolve("file"), "x");
        Path loop = Files.createSymbolicLink(dir.resolve("loop"), Path.of("loop"));
        record Case(Path path, Class<? extends FileSystemException> type, String name, String words) {}
        for (Case c : List.of(
                new Case(dir.resolve("missing"), NoSuchFileException.class, "ENOENT",
                        "No such file or directory"),
                new Case(file.resolve("under-a-file"), NotDirectoryException.class, "ENOTDIR",
                        "Not a directory"),
                new Case(loop, FileSystemException.class, "ELOOP", "Too many levels of symbolic links"))) {
            FileSystemException e = assertThrows(FileSystemException.class, () -> BsdFiles.status(c.path));
            assertEquals(c.type, e.getClass(), c.path.toString());
            assertEquals(c.path.toString(), e.getFile());
            ErrnoException cause = assertInstanceOf(ErrnoException.class, e.getCause());
            Status status = cause.status().orElseThrow();
            assertEquals(StatusDomain.ERRNO, status.domain());
            assertEquals(c.name, status.name());
            assertEquals(c.words, status.words());
            if (c.type != NotDirectoryException.class) {
                assertEquals(c.words + " (" + c.name + ")", e.getReason());
            }
        }
        assertEquals(62, ((ErrnoException) assertThrows(FileSystemException.class,
                () -> BsdFiles.status(loop)).getCause()).errno(), "the Mac's ELOOP");
        // The link itself is no loop.
        assertTrue(BsdFiles.status(loop, NOFOLLOW).isSymbolicLink());
    }

    @Test
    void permissionErrorsAreAccessDenied() {
        for (int errno : new int[] {1, 13}) {
            assertInstanceOf(AccessDeniedException.class, FileErrors.of(errno, "reading", "/x"));
        }
        FileSystemException other = FileErrors.of(28, "writing", "/x");
        assertEquals(FileSystemException.class, other.getClass());
        assertEquals("No space left on device (ENOSPC)", other.getReason());
    }

    private boolean inodeFlagsWork(Path file) {
        try {
            BsdFiles.setFlags(file, Set.of());
            return true;
        } catch (Exception e) {
            return false;
        }
    }

    @Test
    void flagsSetAreReadBackAndCleared() throws Exception {
        Path file = Files.createFile(dir.resolve("flagged"));
        Assume.present(inodeFlagsWork(file), "a file system with inode flags under " + dir);
        BsdFiles.setFlags(file, EnumSet.of(BsdFlag.NODUMP));
        assertEquals(Set.of(BsdFlag.NODUMP), BsdFiles.status(file).flags());
        BsdFiles.setFlags(file, Set.of());
        assertEquals(Set.of(), BsdFiles.status(file).flags());
        if (Privileges.isRoot()) {
            BsdFiles.setFlags(file, EnumSet.of(BsdFlag.SYSTEM_IMMUTABLE, BsdFlag.NODUMP));
            try {
                assertEquals(EnumSet.of(BsdFlag.SYSTEM_IMMUTABLE, BsdFlag.NODUMP), BsdFiles.status(file).flags());
                assertThrows(FileSystemException.class, () -> Files.delete(file), "immutable");
            } finally {
                BsdFiles.setFlags(file, Set.of());
            }
        }
    }

    @Test
    void flagsLinuxCannotKeepAndLinksItselfAreRefused() throws Exception {
        Path file = Files.createFile(dir.resolve("plain"));
        Assume.present(inodeFlagsWork(file), "a file system with inode flags under " + dir);
        Path link = Files.createSymbolicLink(dir.resolve("link"), file.getFileName());
        expectNotSupported(() -> BsdFiles.setFlags(file, EnumSet.of(BsdFlag.HIDDEN)));
        expectNotSupported(() -> BsdFiles.setFlags(link, Set.of(), LinkOption.NOFOLLOW_LINKS));
        BsdFiles.setFlags(link, EnumSet.of(BsdFlag.NODUMP));
        assertEquals(Set.of(BsdFlag.NODUMP), BsdFiles.status(file).flags(), "the link was followed");
        assertThrows(NoSuchFileException.class, () -> BsdFiles.setFlags(dir.resolve("none"), Set.of()));
    }

    private static void expectNotSupported(org.junit.jupiter.api.function.Executable call) {
        FileSystemException e = assertThrows(FileSystemException.class, call);
        assertEquals("ENOTSUP", ((ErrnoException) e.getCause()).status().orElseThrow().name());
    }

    @Test
    void flagBitsRoundTripAndUnknownBitsAreLeftOut() {
        for (BsdFlag flag : BsdFlag.values()) {
            assertEquals(Set.of(flag), BsdFlag.fromBits(flag.bit()));
        }
        assertEquals(0x0007802f, BsdFlag.toBits(EnumSet.allOf(BsdFlag.class)));
        assertEquals(Set.of(BsdFlag.NODUMP), BsdFlag.fromBits(0x1 | 0x40000000));
        assertThrows(UnsupportedOperationException.class, () -> BsdFlag.fromBits(1).add(BsdFlag.APPEND));
    }
}
