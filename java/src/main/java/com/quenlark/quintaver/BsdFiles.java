// SPDX-License-Identifier: Apache-2.0
// Files as the BSD calls see them: full status and BSD flags, with java.nio.file's conventions.
package com.quenlark.quintaver;

import java.io.IOException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.ProviderMismatchException;
import java.util.Set;

/**
 * A file's full status and its BSD flags. Paths are those of the default file system;
 * failures are {@code java.nio.file} exceptions ({@link java.nio.file.NoSuchFileException},
 * {@link java.nio.file.AccessDeniedException}, {@link java.nio.file.FileSystemException} with
 * the platform's reason), each with an {@link ErrnoException} as its cause.
 *
 * <pre>{@code
 * FileStatus status = BsdFiles.status(Path.of("notes.txt"), LinkOption.NOFOLLOW_LINKS);
 * System.out.println(status.inode() + " " + status.lastModifiedTime() + " " + status.flags());
 * BsdFiles.setFlags(Path.of("notes.txt"), EnumSet.of(BsdFlag.NODUMP));
 * }</pre>
 */
public final class BsdFiles {
    private BsdFiles() {}

    /**
     * The status of the file a path names, following a final symbolic link unless
     * {@link LinkOption#NOFOLLOW_LINKS} is given.
     *
     * @param path the file
     * @param options {@link LinkOption#NOFOLLOW_LINKS} for the link itself
     * @return the status
     * @throws java.nio.file.NoSuchFileException when there is no such file
     * @throws java.nio.file.AccessDeniedException when a folder on the way may not be searched
     * @throws java.nio.file.FileSystemException for any other error, with the platform's reason
     * @throws NativesUnavailableException when the library cannot be used here
     * @throws IOException for those
     */
    public static FileStatus status(Path path, LinkOption... options) throws IOException {
        NativeLibrary.require();
        String name = platformPath(path);
        long[] record = new long[FileNatives.STATUS_LENGTH];
        int errno = FileNatives.status(name, follows(options), record);
        if (errno != 0) {
            throw FileErrors.of(errno, "reading the status of", name);
        }
        return FileStatus.of(record);
    }

    /**
     * Replaces a file's BSD flags, following a final symbolic link unless
     * {@link LinkOption#NOFOLLOW_LINKS} is given (a link holds no flags: that fails with
     * ENOTSUP). Only regular files and folders hold flags here, and only the flags that have
     * a Linux counterpart ({@link BsdFlag}) can be set; the system's flags need root.
     *
     * @param path the file
     * @param flags the flags it is to have, and no others
     * @param options {@link LinkOption#NOFOLLOW_LINKS} for the link itself
     * @throws java.nio.file.NoSuchFileException when there is no such file
     * @throws java.nio.file.AccessDeniedException when the caller may not change them
     * @throws java.nio.file.FileSystemException for any other error (ENOTSUP for a flag
     *     without a counterpart or an object that holds none)
     * @throws IOException for those, and {@link NativesUnavailableException}
     */
    public static void setFlags(Path path, Set<BsdFlag> flags, LinkOption... options) throws IOException {
        NativeLibrary.require();
        String name = platformPath(path);
        int errno = FileNatives.setFlags(name, follows(options), BsdFlag.toBits(flags));
        if (errno != 0) {
            throw FileErrors.of(errno, "setting the BSD flags of", name);
        }
    }

    /** The path as the platform takes it: a path of the default file system, as text. */
    static String platformPath(Path path) {
        if (!"file".equals(path.getFileSystem().provider().getScheme())) {
            throw new ProviderMismatchException("not a path of the local file system: " + path);
        }
        return path.toString();
    }

    static boolean follows(LinkOption... options) {
        for (LinkOption option : options) {
            if (option == LinkOption.NOFOLLOW_LINKS) {
                return false;
            }
        }
        return true;
    }
}
