// SPDX-License-Identifier: Apache-2.0
// A descriptor holder: the pipe to a tool started with root privileges.
package com.quenlark.util.macos.macosx;

/** Receives the descriptor of the pipe to a privileged tool; the caller closes it. */
public class PipeDescriptor {
    /** The descriptor, or -1 when none could be made. */
    public int fd = -1;
}
