// SPDX-License-Identifier: Apache-2.0
// A disk as Disk Arbitration announces it.
package com.quenlark.quintaver;

import java.nio.file.Path;
import java.util.Optional;

/**
 * A disk (a whole disk or a partition), as a {@link DiskWatcher} is told of it.
 *
 * @param id its block device's name ("sdb1", "loop3"), which requests take
 * @param mountPoint where it is mounted, when it is
 * @param content its partition type, or a whole disk's partition scheme ("" when unknown)
 * @param devicePath its kernel device path ("/devices/virtual/block/loop3")
 * @param fileSystemType its file system ("ext4", "vfat"; "" for none known)
 * @param volumeName its file system's label ("" for none)
 * @param readOnly whether it is read-only
 * @param ejectable whether it can be ejected (removable media, a loop device)
 * @param whole whether it is a whole disk rather than a partition
 * @param network whether it is a network disk
 */
public record Disk(String id, Optional<Path> mountPoint, String content, String devicePath,
                   String fileSystemType, String volumeName, boolean readOnly, boolean ejectable,
                   boolean whole, boolean network) {
    private static final int LOCKED = 1;
    private static final int EJECTABLE = 1 << 1;
    private static final int WHOLE = 1 << 2;
    private static final int NETWORK = 1 << 3;

    static Disk of(String id, int flags, String mountPoint, String content, String devicePath,
                   String fileSystemType, String volumeName) {
        return new Disk(id, mountPoint == null || mountPoint.isEmpty() ? Optional.empty() : Optional.of(Path.of(mountPoint)),
                orEmpty(content), orEmpty(devicePath), orEmpty(fileSystemType), orEmpty(volumeName),
                (flags & LOCKED) != 0, (flags & EJECTABLE) != 0, (flags & WHOLE) != 0, (flags & NETWORK) != 0);
    }

    private static String orEmpty(String text) {
        return text == null ? "" : text;
    }
}
