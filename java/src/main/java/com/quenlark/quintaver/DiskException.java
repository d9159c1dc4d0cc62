// SPDX-License-Identifier: Apache-2.0
// A disk request that failed, with its status.
package com.quenlark.quintaver;

import com.quenlark.util.macos.macosx.Errno;

/**
 * A mount, unmount or eject that failed: {@link #status()} holds the error number, or the code
 * an application refused it with (the system does not say which application). The
 * common causes have types of their own: {@link DiskGoneException}, {@link DiskBusyException},
 * {@link DiskRefusedByPolicyException}.
 */
public class DiskException extends QuintaverException {
    private static final long serialVersionUID = 1L;

    /**
     * @param doing what failed
     * @param status the request's status
     */
    public DiskException(String doing, int status) {
        super(doing, Status.of(StatusDomain.ERRNO, status));
    }

    /** The exception for a request's status (the Mac's error numbers). */
    static QuintaverException of(String doing, int status) {
        return switch (status) {
            case DiskNatives.NO_ANSWER -> new DiskArbitrationUnavailableException();
            case Errno.ENOENT, Errno.ENXIO, Errno.ENODEV -> new DiskGoneException(doing, status);
            case Errno.EBUSY -> new DiskBusyException(doing, status);
            case Errno.EPERM, Errno.EACCES -> new DiskRefusedByPolicyException(doing, status);
            default -> new DiskException(doing, status);
        };
    }
}
