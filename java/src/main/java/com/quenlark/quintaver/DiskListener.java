// SPDX-License-Identifier: Apache-2.0
// What an application hears of disks, and its answers to unmount and eject requests.
package com.quenlark.quintaver;

/**
 * Told of disks by a {@link DiskWatcher}. Every method has a default that does nothing (and has
 * no objection).
 */
public interface DiskListener {
    /**
     * A disk is there: each disk known when the watcher starts, then each that appears.
     *
     * @param disk the disk
     */
    default void diskAppeared(Disk disk) {}

    /** Every disk known when the watcher started has been told. */
    default void disksListed() {}

    /**
     * A disk was mounted, unmounted or renamed.
     *
     * @param disk the disk's id
     * @param mountPoint its mount point now ("" when not mounted)
     * @param volumeName its volume name now
     */
    default void diskChanged(String disk, String mountPoint, String volumeName) {}

    /**
     * Someone asks to unmount a disk; every application is asked before it happens.
     *
     * @param disk the disk's id
     * @return the answer
     */
    default DiskAnswer unmountRequested(String disk) {
        return DiskAnswer.ALLOW;
    }

    /**
     * Someone asks to eject a disk; every application is asked before it happens.
     *
     * @param disk the disk's id
     * @return the answer
     */
    default DiskAnswer ejectRequested(String disk) {
        return DiskAnswer.ALLOW;
    }

    /**
     * An unmount was done or refused.
     *
     * @param disk the disk's id
     * @param outcome how it went, and who asked for it
     */
    default void unmounted(String disk, DiskOutcome outcome) {}

    /**
     * An eject was done or refused. A disk that went away without one (a stick pulled out) is
     * told the same way: done, with no requester.
     *
     * @param disk the disk's id
     * @param outcome how it went, and who asked for it
     */
    default void ejected(String disk, DiskOutcome outcome) {}
}
