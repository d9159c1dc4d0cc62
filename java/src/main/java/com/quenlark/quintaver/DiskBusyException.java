// SPDX-License-Identifier: Apache-2.0
// A disk request that failed: the disk is busy: files on it are open, or the system has too many requests of this user waiting.
package com.quenlark.quintaver;

/** The disk is busy: files on it are open, or the system has too many requests of this user waiting. */
public class DiskBusyException extends DiskException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what failed
     * @param status the request's status
     */
    public DiskBusyException(String doing, int status) {
        super(doing, status);
    }
}
