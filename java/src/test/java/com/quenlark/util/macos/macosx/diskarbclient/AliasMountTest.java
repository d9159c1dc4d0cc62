// SPDX-License-Identifier: Apache-2.0
// Alias resolution with kARMMountVol through the natives: an alias to a file on an ext4 loop
// volume that was unmounted is resolved through a real mount by a private disk arbitration
// daemon, and only with the rule.
package com.quenlark.util.macos.macosx.diskarbclient;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.LoopDevice;
import com.quenlark.util.macos.macosx.AliasRecord;
import com.quenlark.util.macos.macosx.FSRef;
import com.quenlark.util.macos.macosx.MacOSXNativeAliasManagerRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeFileManagerRoutines;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** {@code FSResolveAliasWithMountFlags} with {@code kARMMountVol} against a private daemon. */
class AliasMountTest {
    private static final int NSV_ERR = -35;

    private final MacOSXNativeAliasManagerRoutines aliases = new MacOSXNativeAliasManagerRoutines();
    private final MacOSXNativeFileManagerRoutines files = new MacOSXNativeFileManagerRoutines();

    @Test
    void anUnmountedVolumeIsMountedByTheDaemonOnlyWithTheRule(@TempDir Path dir) throws Exception {
        String socket = System.getenv("QUINTAVER_DISKARB_SOCKET");
        assumeTrue(socket != null, "needs QUINTAVER_DISKARB_SOCKET (set by ctest) for a private daemon");
        assumeTrue(LoopDevice.available(), LoopDevice.missing());
        Path socketPath = Path.of(socket);
        Files.createDirectories(socketPath.getParent());
        try (LoopDevice disk = new LoopDevice(dir.resolve("volume.img"), "mkfs.ext4", "QALIAS")) {
            Path first = Files.createDirectory(dir.resolve("first"));
            Command.check("mount", disk.path(), first.toString());
            Path file = Files.createDirectories(first.resolve("docs")).resolve("file");
            Files.writeString(file, "x");
            FSRef ref = new FSRef();
            assertEquals(0, files.FSPathMakeRef(file.toString(), ref, false));
            AliasRecord alias = new AliasRecord();
            assertEquals(0, aliases.FSNewAlias(null, ref, alias));
            Command.check("umount", first.toString());

            Path state = socketPath.getParent().resolve("state");
            try (TestDaemon daemon = new TestDaemon(socketPath, state)) {
                FSRef found = new FSRef();
                assertEquals(NSV_ERR, aliases.FSResolveAliasWithMountFlags(null, alias, found, 0));
                assertEquals(NSV_ERR, aliases.FSResolveAliasWithMountFlags(
                        null, alias, found, MacOSXNativeAliasManagerRoutines.kARMNoUI));
                int mountVol = MacOSXNativeAliasManagerRoutines.kARMMountVol
                        | MacOSXNativeAliasManagerRoutines.kARMNoUI;
                assertEquals(1, aliases.FSResolveAliasWithMountFlags(null, alias, found, mountVol),
                             "mounted elsewhere: the record is updated");
                // In root's media directory, named by the volume's label.
                String expected = daemon.stateDirectory.resolve("media/root/QALIAS/docs/file").toString();
                assertEquals(expected, files.FSRefMakePath(found));
                assertEquals(0, aliases.FSResolveAliasWithMountFlags(null, alias, found, 0));
            }
        }
    }
}
