// SPDX-License-Identifier: Apache-2.0
// The "bsd" view's attributes by name, as Files.getAttribute and Files.readAttributes ask.
package com.quenlark.quintaver;

import java.util.LinkedHashMap;
import java.util.Map;
import java.util.function.Function;

/**
 * The attribute names of the "bsd" view and their values in a {@link FileStatus}: the basic
 * view's names ("size", "lastModifiedTime", "isDirectory"...) and "dev", "ino", "mode",
 * "nlink", "uid", "gid", "rdev", "blocks", "blksize", "ctime", "birthTime" (null where the file
 * system keeps none) and "flags" (a {@code Set<BsdFlag>}).
 */
final class BsdAttributes {
    private static final Map<String, Function<FileStatus, Object>> READERS = new LinkedHashMap<>();

    static {
        READERS.put("lastModifiedTime", FileStatus::lastModifiedTime);
        READERS.put("lastAccessTime", FileStatus::lastAccessTime);
        READERS.put("creationTime", FileStatus::creationTime);
        READERS.put("size", FileStatus::size);
        READERS.put("isRegularFile", FileStatus::isRegularFile);
        READERS.put("isDirectory", FileStatus::isDirectory);
        READERS.put("isSymbolicLink", FileStatus::isSymbolicLink);
        READERS.put("isOther", FileStatus::isOther);
        READERS.put("fileKey", FileStatus::fileKey);
        READERS.put("dev", FileStatus::device);
        READERS.put("ino", FileStatus::inode);
        READERS.put("mode", FileStatus::mode);
        READERS.put("nlink", FileStatus::linkCount);
        READERS.put("uid", FileStatus::uid);
        READERS.put("gid", FileStatus::gid);
        READERS.put("rdev", FileStatus::specialDevice);
        READERS.put("blocks", FileStatus::blocks);
        READERS.put("blksize", FileStatus::blockSize);
        READERS.put("ctime", FileStatus::lastStatusChangeTime);
        READERS.put("birthTime", s -> s.birthTime().orElse(null));
        READERS.put("flags", FileStatus::flags);
    }

    private BsdAttributes() {}

    /**
     * The values of a comma-separated list of names, or of every name for "*".
     *
     * @throws IllegalArgumentException for a name the view does not have
     */
    static Map<String, Object> read(FileStatus status, String names) {
        Map<String, Object> values = new LinkedHashMap<>();
        for (String name : names.split(",")) {
            if (name.equals("*")) {
                READERS.forEach((key, reader) -> values.put(key, reader.apply(status)));
                continue;
            }
            Function<FileStatus, Object> reader = READERS.get(name);
            if (reader == null) {
                throw new IllegalArgumentException("'" + name + "' not recognized");
            }
            values.put(name, reader.apply(status));
        }
        return values;
    }
}
