// SPDX-License-Identifier: Apache-2.0
// The package's page in the javadoc.
/**
 * libQuintaver for Java programs of today: operating-system services the JDK does not offer, as
 * records, enums, {@code java.nio.file} exceptions and attribute views, and {@code AutoCloseable}
 * watchers.
 *
 * <ul>
 * <li>{@link com.quenlark.quintaver.Quintaver#availability()}: whether the native library can be
 * used here, and the loader's explanation when not (never throws).
 * <li>{@link com.quenlark.quintaver.BsdFiles}: a file's full status
 * ({@link com.quenlark.quintaver.FileStatus}: 64-bit numbers, nanosecond times, birth time, BSD
 * flags) and its BSD flags; {@link com.quenlark.quintaver.BsdFileSystemProvider}, the "bsd"
 * attribute view for {@code java.nio.file} code; {@link com.quenlark.quintaver.MountTable}.
 * <li>{@link com.quenlark.quintaver.Keychain}: passwords stored, found and deleted in the
 * desktop's keychains.
 * <li>{@link com.quenlark.quintaver.SleepWatcher}: sleep and wake, with the application's answer
 * to a sleep request.
 * <li>{@link com.quenlark.quintaver.DiskWatcher} and {@link com.quenlark.quintaver.Disks}: disks
 * as they come and go, the application's answers to unmount and eject requests, and the requests
 * as futures.
 * </ul>
 *
 * <p>Failures are {@link com.quenlark.quintaver.QuintaverException}s carrying the platform's
 * {@link com.quenlark.quintaver.Status} (its number, name and words), or, for files, the
 * {@code java.nio.file} exceptions with an {@link com.quenlark.quintaver.ErrnoException} as their
 * cause. Nothing here prints: what the API has to say goes to {@link System.Logger}.
 */
package com.quenlark.quintaver;
