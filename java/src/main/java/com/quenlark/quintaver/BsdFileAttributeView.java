// SPDX-License-Identifier: Apache-2.0
// The "bsd" attribute view: a file's full status and its BSD flags where java.nio code looks.
package com.quenlark.quintaver;

import java.io.IOException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.FileTime;
import java.util.Set;

/**
 * The view named "bsd", offered by {@link BsdFileSystemProvider}: the full status as
 * {@link FileStatus}, and the BSD flags to set.
 *
 * <pre>{@code
 * BsdFileAttributeView view = Files.getFileAttributeView(path, BsdFileAttributeView.class);
 * view.setFlags(EnumSet.of(BsdFlag.NODUMP));
 * }</pre>
 */
public final class BsdFileAttributeView implements BasicFileAttributeView {
    /** The view's name, the prefix of its attributes ("bsd:flags"). */
    public static final String NAME = "bsd";

    private final Path path;
    private final BasicFileAttributeView basic;
    private final LinkOption[] options;

    BsdFileAttributeView(Path path, BasicFileAttributeView basic, LinkOption... options) {
        this.path = path;
        this.basic = basic;
        this.options = options.clone();
    }

    /** @return {@value #NAME} */
    @Override
    public String name() {
        return NAME;
    }

    /**
     * The file's full status.
     *
     * @return the status
     * @throws IOException as {@link BsdFiles#status}
     */
    @Override
    public FileStatus readAttributes() throws IOException {
        return BsdFiles.status(path, options);
    }

    /**
     * Replaces the file's BSD flags.
     *
     * @param flags the flags it is to have
     * @throws IOException as {@link BsdFiles#setFlags}
     */
    public void setFlags(Set<BsdFlag> flags) throws IOException {
        BsdFiles.setFlags(path, flags, options);
    }

    @Override
    public void setTimes(FileTime lastModifiedTime, FileTime lastAccessTime, FileTime createTime)
            throws IOException {
        basic.setTimes(lastModifiedTime, lastAccessTime, createTime);
    }
}
