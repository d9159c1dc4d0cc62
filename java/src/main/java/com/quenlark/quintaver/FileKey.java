// SPDX-License-Identifier: Apache-2.0
// What names a file uniquely while it exists: its device and inode number.
package com.quenlark.quintaver;

/**
 * A file's identity, as {@link FileStatus#fileKey()} gives it: two paths name the same file
 * when their keys are equal.
 *
 * @param device the device number of the file system that holds it
 * @param inode its inode number
 */
public record FileKey(long device, long inode) {}
