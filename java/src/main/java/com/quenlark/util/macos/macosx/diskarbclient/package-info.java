// SPDX-License-Identifier: Apache-2.0
// The package's page in the javadoc.
/**
 * Disk arbitration: {@link com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationNativeRoutines}
 * runs the loop that delivers disk events to a
 * {@link com.quenlark.util.macos.macosx.diskarbclient.DiskArbitrationClient} on the calling thread,
 * and makes mount, unmount and eject requests.
 */
package com.quenlark.util.macos.macosx.diskarbclient;
