// SPDX-License-Identifier: Apache-2.0
// A disk request that failed: the system's policy (polkit's rules for the desktop's disks) does not let this user do it.
package com.quenlark.quintaver;

/** The system's policy (polkit's rules for the desktop's disks) does not let this user do it. */
public class DiskRefusedByPolicyException extends DiskException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what failed
     * @param status the request's status
     */
    public DiskRefusedByPolicyException(String doing, int status) {
        super(doing, status);
    }
}
