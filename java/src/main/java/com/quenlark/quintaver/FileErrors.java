// SPDX-License-Identifier: Apache-2.0
// An error number of a file operation as the java.nio.file exception a Java program expects.
package com.quenlark.quintaver;

import com.quenlark.util.macos.macosx.Errno;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;

/** Turns the error numbers of file natives into {@code java.nio.file} exceptions. */
final class FileErrors {
    private FileErrors() {}

    /**
     * The exception for an error number: {@link NoSuchFileException} for ENOENT,
     * {@link AccessDeniedException} for EACCES and EPERM, {@link FileAlreadyExistsException} for
     * EEXIST, {@link NotDirectoryException} for ENOTDIR, a {@link FileSystemException} for
     * anything else. Its reason is the platform's words and the error's name, and its cause an
     * {@link ErrnoException} with the number.
     */
    static FileSystemException of(int errno, String doing, String path) {
        ErrnoException cause = new ErrnoException(doing + " " + path, errno);
        String reason = cause.status().orElseThrow().toString();
        FileSystemException e = switch (errno) {
            case Errno.ENOENT -> new NoSuchFileException(path, null, reason);
            case Errno.EACCES, Errno.EPERM -> new AccessDeniedException(path, null, reason);
            case Errno.EEXIST -> new FileAlreadyExistsException(path, null, reason);
            case Errno.ENOTDIR -> new NotDirectoryException(path);
            default -> new FileSystemException(path, null, reason);
        };
        e.initCause(cause);
        return e;
    }
}
