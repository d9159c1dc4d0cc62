// SPDX-License-Identifier: Apache-2.0
// A disk request that failed: the disk is not there (any more): no disk of that id, or its device is gone.
package com.quenlark.quintaver;

/** The disk is not there (any more): no disk of that id, or its device is gone. */
public class DiskGoneException extends DiskException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what failed
     * @param status the request's status
     */
    public DiskGoneException(String doing, int status) {
        super(doing, status);
    }
}
