// SPDX-License-Identifier: Apache-2.0
// A file-system provider that wraps the platform's and adds the "bsd" attribute view; it can
// be installed as the JVM's default provider, everything else passed through unchanged.
package com.quenlark.quintaver;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URI;
import java.nio.channels.AsynchronousFileChannel;
import java.nio.channels.FileChannel;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.AccessMode;
import java.nio.file.CopyOption;
import java.nio.file.DirectoryStream;
import java.nio.file.FileStore;
import java.nio.file.FileSystem;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileAttributeView;
import java.nio.file.spi.FileSystemProvider;
import java.util.Iterator;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;

/**
 * The platform's file system with the "bsd" attribute view added: a file's full status and its
 * BSD flags where {@code java.nio.file} code looks for attributes.
 *
 * <p>Installed as the JVM's default provider, every path of the default file system has the
 * view:
 *
 * <pre>
 * java -Djava.nio.file.spi.DefaultFileSystemProvider=com.quenlark.quintaver.BsdFileSystemProvider ...
 * </pre>
 *
 * <pre>{@code
 * Set<BsdFlag> flags = (Set<BsdFlag>) Files.getAttribute(path, "bsd:flags");
 * Map<String, Object> all = Files.readAttributes(path, "bsd:*", LinkOption.NOFOLLOW_LINKS);
 * FileStatus status = Files.readAttributes(path, FileStatus.class);
 * Files.getFileAttributeView(path, BsdFileAttributeView.class).setFlags(Set.of());
 * }</pre>
 *
 * <p>Everything else goes to the platform's provider unchanged. Without installing it, the same
 * view is on the paths of {@code new BsdFileSystemProvider(FileSystems.getDefault().provider())
 * .getFileSystem(URI.create("file:///"))}, and {@link BsdFiles} offers the calls themselves.
 */
public final class BsdFileSystemProvider extends FileSystemProvider {
    private final FileSystemProvider inner;
    private final BsdFileSystem fileSystem;

    /**
     * Wraps the platform's provider; the JVM calls this when the class is named by
     * {@code java.nio.file.spi.DefaultFileSystemProvider}.
     *
     * @param inner the platform's default provider (scheme "file")
     */
    public BsdFileSystemProvider(FileSystemProvider inner) {
        if (!"file".equals(inner.getScheme())) {
            throw new IllegalArgumentException("not the platform's file provider: " + inner.getScheme());
        }
        this.inner = inner;
        this.fileSystem = new BsdFileSystem(this, inner.getFileSystem(URI.create("file:///")));
    }

    private Path unwrap(Path path) {
        return BsdPath.unwrap(path, fileSystem);
    }

    @Override
    public String getScheme() {
        return inner.getScheme();
    }

    @Override
    public FileSystem newFileSystem(URI uri, Map<String, ?> env) throws IOException {
        return inner.newFileSystem(uri, env);
    }

    /** The one file system, the platform's with the "bsd" view. */
    @Override
    public FileSystem getFileSystem(URI uri) {
        inner.getFileSystem(uri); // the platform's checks of the URI
        return fileSystem;
    }

    @Override
    public Path getPath(URI uri) {
        return fileSystem.wrap(inner.getPath(uri));
    }

    @Override
    public SeekableByteChannel newByteChannel(Path path, Set<? extends OpenOption> options,
                                              FileAttribute<?>... attrs) throws IOException {
        return inner.newByteChannel(unwrap(path), options, attrs);
    }

    @Override
    public FileChannel newFileChannel(Path path, Set<? extends OpenOption> options,
                                      FileAttribute<?>... attrs) throws IOException {
        return inner.newFileChannel(unwrap(path), options, attrs);
    }

    @Override
    public AsynchronousFileChannel newAsynchronousFileChannel(Path path, Set<? extends OpenOption> options,
                                                              ExecutorService executor,
                                                              FileAttribute<?>... attrs) throws IOException {
        return inner.newAsynchronousFileChannel(unwrap(path), options, executor, attrs);
    }

    @Override
    public InputStream newInputStream(Path path, OpenOption... options) throws IOException {
        return inner.newInputStream(unwrap(path), options);
    }

    @Override
    public OutputStream newOutputStream(Path path, OpenOption... options) throws IOException {
        return inner.newOutputStream(unwrap(path), options);
    }

    /** The platform's listing, each entry (and what the filter is given) a path of ours. */
    @Override
    public DirectoryStream<Path> newDirectoryStream(Path dir, DirectoryStream.Filter<? super Path> filter)
            throws IOException {
        DirectoryStream<Path> listing =
                inner.newDirectoryStream(unwrap(dir), entry -> filter.accept(fileSystem.wrap(entry)));
        return new DirectoryStream<>() {
            @Override
            public Iterator<Path> iterator() {
                Iterator<Path> entries = listing.iterator();
                return new Iterator<>() {
                    @Override
                    public boolean hasNext() {
                        return entries.hasNext();
                    }

                    @Override
                    public Path next() {
                        return fileSystem.wrap(entries.next());
                    }
                };
            }

            @Override
            public void close() throws IOException {
                listing.close();
            }
        };
    }

    @Override
    public void createDirectory(Path dir, FileAttribute<?>... attrs) throws IOException {
        inner.createDirectory(unwrap(dir), attrs);
    }

    @Override
    public void createSymbolicLink(Path link, Path target, FileAttribute<?>... attrs) throws IOException {
        inner.createSymbolicLink(unwrap(link), BsdPath.unwrap(target), attrs);
    }

    @Override
    public void createLink(Path link, Path existing) throws IOException {
        inner.createLink(unwrap(link), unwrap(existing));
    }

    @Override
    public void delete(Path path) throws IOException {
        inner.delete(unwrap(path));
    }

    @Override
    public boolean deleteIfExists(Path path) throws IOException {
        return inner.deleteIfExists(unwrap(path));
    }

    @Override
    public Path readSymbolicLink(Path link) throws IOException {
        return fileSystem.wrap(inner.readSymbolicLink(unwrap(link)));
    }

    @Override
    public void copy(Path source, Path target, CopyOption... options) throws IOException {
        inner.copy(unwrap(source), unwrap(target), options);
    }

    @Override
    public void move(Path source, Path target, CopyOption... options) throws IOException {
        inner.move(unwrap(source), unwrap(target), options);
    }

    @Override
    public boolean isSameFile(Path path, Path path2) throws IOException {
        return inner.isSameFile(unwrap(path), BsdPath.unwrap(path2));
    }

    @Override
    public boolean isHidden(Path path) throws IOException {
        return inner.isHidden(unwrap(path));
    }

    @Override
    public FileStore getFileStore(Path path) throws IOException {
        return inner.getFileStore(unwrap(path));
    }

    @Override
    public void checkAccess(Path path, AccessMode... modes) throws IOException {
        inner.checkAccess(unwrap(path), modes);
    }

    /** {@link BsdFileAttributeView} for its class; the platform's views for any other. */
    @Override
    public <V extends FileAttributeView> V getFileAttributeView(Path path, Class<V> type,
                                                                LinkOption... options) {
        Path platformPath = unwrap(path);
        if (type == BsdFileAttributeView.class) {
            BasicFileAttributeView basic =
                    inner.getFileAttributeView(platformPath, BasicFileAttributeView.class, options);
            return type.cast(new BsdFileAttributeView(platformPath, basic, options));
        }
        return inner.getFileAttributeView(platformPath, type, options);
    }

    /** {@link FileStatus} for its class; the platform's attributes for any other. */
    @Override
    public <A extends BasicFileAttributes> A readAttributes(Path path, Class<A> type, LinkOption... options)
            throws IOException {
        Path platformPath = unwrap(path);
        if (type == FileStatus.class) {
            return type.cast(BsdFiles.status(platformPath, options));
        }
        return inner.readAttributes(platformPath, type, options);
    }

    /** The "bsd" view's attributes by name; the platform's for any other view. */
    @Override
    public Map<String, Object> readAttributes(Path path, String attributes, LinkOption... options)
            throws IOException {
        Path platformPath = unwrap(path);
        int colon = attributes.indexOf(':');
        if (colon >= 0 && attributes.substring(0, colon).equals(BsdFileAttributeView.NAME)) {
            return BsdAttributes.read(BsdFiles.status(platformPath, options), attributes.substring(colon + 1));
        }
        return inner.readAttributes(platformPath, attributes, options);
    }

    /**
     * "bsd:flags" (a {@code Set<BsdFlag>}) sets the BSD flags; the basic view's times may be set
     * through "bsd:" too; any other view's attributes go to the platform.
     */
    @Override
    public void setAttribute(Path path, String attribute, Object value, LinkOption... options)
            throws IOException {
        Path platformPath = unwrap(path);
        int colon = attribute.indexOf(':');
        if (colon < 0 || !attribute.substring(0, colon).equals(BsdFileAttributeView.NAME)) {
            inner.setAttribute(platformPath, attribute, value, options);
            return;
        }
        String name = attribute.substring(colon + 1);
        switch (name) {
            case "flags" -> {
                Set<BsdFlag> flags = BsdFlag.fromBits(BsdFlag.toBits(flagSet(value)));
                BsdFiles.setFlags(platformPath, flags, options);
            }
            case "lastModifiedTime", "lastAccessTime", "creationTime" ->
                    inner.setAttribute(platformPath, "basic:" + name, value, options);
            default -> throw new IllegalArgumentException("'" + name + "' not recognized or not settable");
        }
    }

    private static Set<BsdFlag> flagSet(Object value) {
        if (!(value instanceof Set<?> set)) {
            throw new ClassCastException("bsd:flags takes a Set<BsdFlag>, not " + value);
        }
        for (Object element : set) {
            if (!(element instanceof BsdFlag)) {
                throw new ClassCastException("bsd:flags takes a Set<BsdFlag>; it holds " + element);
            }
        }
        @SuppressWarnings("unchecked")
        Set<BsdFlag> flags = (Set<BsdFlag>) set;
        return flags;
    }
}
