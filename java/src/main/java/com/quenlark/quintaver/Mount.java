// SPDX-License-Identifier: Apache-2.0
// One mounted file system as an immutable record.
package com.quenlark.quintaver;

import java.nio.file.Path;
import java.util.Set;

/**
 * A mounted file system, as {@link MountTable#read()} lists it. Sizes are in bytes; they are 0
 * for a file system whose counts could not be read (one hidden under a later mount on the same
 * folder, or a network file system not yet asked).
 *
 * @param source what is mounted: a device ("/dev/sda1"), a server's export, or a name ("tmpfs")
 * @param mountPoint where it is mounted
 * @param type the file-system type ("ext4", "fuse.sshfs")
 * @param flags its flags
 * @param blockSize the unit of its block counts
 * @param ioSize the preferred size of a transfer
 * @param totalBytes its size
 * @param freeBytes its free space
 * @param availableBytes the free space a user other than root may take
 * @param files the number of inodes, where the file system counts them
 * @param freeFiles the free inodes
 */
public record Mount(String source, Path mountPoint, String type, Set<MountFlag> flags,
                    long blockSize, long ioSize, long totalBytes, long freeBytes,
                    long availableBytes, long files, long freeFiles) {}
