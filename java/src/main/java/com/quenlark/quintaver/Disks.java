// SPDX-License-Identifier: Apache-2.0
// Disk requests as CompletableFutures: mount (completing with the mount point), unmount, eject.
package com.quenlark.quintaver;

import com.quenlark.util.macos.macosx.Errno;
import java.nio.file.Path;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * Mounts, unmounts and ejects disks through Disk Arbitration, which asks every watching
 * application first (an unmount or eject) and the system's policy (who may act on the disk).
 * Each request completes when it is done, or exceptionally with a {@link DiskException}
 * ({@link DiskGoneException}, {@link DiskBusyException}, {@link DiskRefusedByPolicyException},
 * {@link DiskRefusedByApplicationException} naming the application that refused), or a
 * {@link DiskArbitrationUnavailableException}. The requests wait on daemon threads of their
 * own.
 *
 * <pre>{@code
 * Disks.mount("sdb1").thenAccept(where -> open(where));
 * Disks.eject("sdb").exceptionally(e -> { tell(e.getCause().getMessage()); return null; });
 * }</pre>
 */
public final class Disks {
    private static final ExecutorService REQUESTS = Executors.newCachedThreadPool(task -> {
        Thread thread = new Thread(task, "quintaver-disk-request");
        thread.setDaemon(true);
        return thread;
    });

    private Disks() {}

    /**
     * Mounts a disk where the system mounts a user's disks.
     *
     * @param disk the disk's id ("sdb1")
     * @return completes with the mount point
     */
    public static CompletableFuture<Path> mount(String disk) {
        return request(disk, "mounting", (d, refuser, program) -> DiskNatives.mount(d)).thenApply(done -> mountPoint(disk));
    }

    /**
     * Unmounts a disk.
     *
     * @param disk the disk's id
     * @return completes when it is unmounted
     */
    public static CompletableFuture<Void> unmount(String disk) {
        return request(disk, "unmounting", DiskNatives::unmount);
    }

    /**
     * Ejects a disk (its file systems unmounted first).
     *
     * @param disk the disk's id ("sdb", or one of its partitions)
     * @return completes when it is ejected
     */
    public static CompletableFuture<Void> eject(String disk) {
        return request(disk, "ejecting", DiskNatives::eject);
    }

    /** A request's native: its status; for a client's refusal, its pid and program stored. */
    private interface Request {
        int make(String disk, int[] refuser, String[] program);
    }

    private static CompletableFuture<Void> request(String disk, String doing, Request request) {
        Objects.requireNonNull(disk, "disk");
        return CompletableFuture.runAsync(() -> {
            try {
                NativeLibrary.require();
            } catch (NativesUnavailableException e) {
                throw new CompletionException(e);
            }
            int[] refuser = new int[1];
            String[] program = new String[1];
            int status = request.make(disk, refuser, program);
            if (status != 0 && refuser[0] != 0) {
                throw new CompletionException(
                        new DiskRefusedByApplicationException(doing + " " + disk, status, refuser[0], program[0]));
            }
            if (status != 0) {
                throw new CompletionException(DiskException.of(doing + " " + disk, status));
            }
        }, REQUESTS);
    }

    /** Where the disk was mounted: its device's entry in the mount table. */
    private static Path mountPoint(String disk) {
        try {
            String device = "/dev/" + disk;
            for (Mount m : MountTable.readWithoutWaiting()) {
                if (m.source().equals(device)) {
                    return m.mountPoint();
                }
            }
            throw new CompletionException(new DiskException("mounted " + disk + ", but not found in the mount table", Errno.ENOENT));
        } catch (QuintaverException e) {
            throw new CompletionException(e);
        }
    }
}
