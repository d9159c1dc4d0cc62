// SPDX-License-Identifier: Apache-2.0
// A path of the "bsd" file system: the platform's path inside, every operation passed to it and
// every path it gives back wrapped again, so that the path leads back to our provider.
package com.quenlark.quintaver;

import java.io.File;
import java.io.IOException;
import java.net.URI;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.ProviderMismatchException;
import java.nio.file.WatchEvent;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.util.Objects;

/** A {@link Path} of {@link BsdFileSystem}, wrapping a path of the platform's file system. */
final class BsdPath implements Path {
    private final BsdFileSystem fileSystem;
    private final Path inner;

    BsdPath(BsdFileSystem fileSystem, Path inner) {
        this.fileSystem = fileSystem;
        this.inner = Objects.requireNonNull(inner);
    }

    /** The platform's path a path of ours (or the platform's own) stands for. */
    static Path unwrap(Path path) {
        if (path instanceof BsdPath ours) {
            return ours.inner;
        }
        if (path == null) {
            throw new NullPointerException();
        }
        return path;
    }

    /** The platform's path of a path that must be ours or the platform's. */
    static Path unwrap(Path path, BsdFileSystem fileSystem) {
        Path inner = unwrap(path);
        if (inner.getFileSystem() != fileSystem.inner()) {
            throw new ProviderMismatchException("not a path of " + fileSystem.inner() + ": " + path);
        }
        return inner;
    }

    private Path wrap(Path path) {
        return path == null ? null : new BsdPath(fileSystem, path);
    }

    Path inner() {
        return inner;
    }

    @Override
    public BsdFileSystem getFileSystem() {
        return fileSystem;
    }

    @Override
    public boolean isAbsolute() {
        return inner.isAbsolute();
    }

    @Override
    public Path getRoot() {
        return wrap(inner.getRoot());
    }

    @Override
    public Path getFileName() {
        return wrap(inner.getFileName());
    }

    @Override
    public Path getParent() {
        return wrap(inner.getParent());
    }

    @Override
    public int getNameCount() {
        return inner.getNameCount();
    }

    @Override
    public Path getName(int index) {
        return wrap(inner.getName(index));
    }

    @Override
    public Path subpath(int beginIndex, int endIndex) {
        return wrap(inner.subpath(beginIndex, endIndex));
    }

    @Override
    public boolean startsWith(Path other) {
        return other.getFileSystem() == fileSystem && inner.startsWith(unwrap(other));
    }

    @Override
    public boolean endsWith(Path other) {
        return other.getFileSystem() == fileSystem && inner.endsWith(unwrap(other));
    }

    @Override
    public Path normalize() {
        return wrap(inner.normalize());
    }

    @Override
    public Path resolve(Path other) {
        return wrap(inner.resolve(unwrap(other, fileSystem)));
    }

    @Override
    public Path relativize(Path other) {
        return wrap(inner.relativize(unwrap(other, fileSystem)));
    }

    @Override
    public URI toUri() {
        return inner.toUri();
    }

    @Override
    public Path toAbsolutePath() {
        return wrap(inner.toAbsolutePath());
    }

    /**
     * The file of the path: this file system is the platform's, whether or not it is installed
     * as the default (the platform's own path gives no file once it is not the default's).
     */
    @Override
    public File toFile() {
        return new File(inner.toString());
    }

    @Override
    public Path toRealPath(LinkOption... options) throws IOException {
        return wrap(inner.toRealPath(options));
    }

    @Override
    public WatchKey register(WatchService watcher, WatchEvent.Kind<?>[] events, WatchEvent.Modifier... modifiers)
            throws IOException {
        return inner.register(watcher, events, modifiers);
    }

    @Override
    public int compareTo(Path other) {
        return inner.compareTo(unwrap(other, fileSystem));
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof BsdPath path && path.fileSystem == fileSystem && path.inner.equals(inner);
    }

    @Override
    public int hashCode() {
        return inner.hashCode();
    }

    @Override
    public String toString() {
        return inner.toString();
    }
}
