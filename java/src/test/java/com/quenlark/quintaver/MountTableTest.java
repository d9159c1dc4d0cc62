// SPDX-License-Identifier: Apache-2.0
// The mount table as records, against the kernel's mountinfo and the JDK's file stores, with
// what the 272-byte record cuts: mount points of any length and sizes past 32 bits.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.Tmpfs;
import java.nio.file.FileStore;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.EnumSet;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class MountTableTest {
    @TempDir
    Path tmp;

    @Test
    void everyMountOfMountinfoIsListedInItsOrder() throws Exception {
        List<String> lines = Files.readAllLines(Path.of("/proc/self/mountinfo"));
        List<Mount> mounts = MountTable.read();
        assertEquals(lines.size(), mounts.size());
        for (int i = 0; i < lines.size(); i++) {
            String[] fields = lines.get(i).split(" ");
            String mountPoint = fields[4].replace("\\040", " ");
            assertEquals(Path.of(mountPoint), mounts.get(i).mountPoint(), lines.get(i));
            int dash = List.of(fields).indexOf("-");
            assertEquals(fields[dash + 1], mounts.get(i).type(), lines.get(i));
        }
        assertEquals(mounts.size(), MountTable.readWithoutWaiting().size());
    }

    @Test
    void theRootFileSystemsSizesAreTheJdksFileStores() throws Exception {
        Mount root = MountTable.read().stream().filter(m -> m.mountPoint().equals(Path.of("/")))
                .reduce((first, later) -> later).orElseThrow(); // the visible one: the last on "/"
        FileStore store = Files.getFileStore(Path.of("/"));
        assertEquals(store.getTotalSpace(), root.totalBytes());
        assertEquals(store.type(), root.type());
        assertTrue(root.flags().contains(MountFlag.LOCAL), root.toString());
        assertTrue(root.availableBytes() <= root.freeBytes() && root.freeBytes() <= root.totalBytes());
    }

    @Test
    void aLongMountPointAndALargeSizeArriveWhole() throws Exception {
        String unavailable = Tmpfs.unavailable();
        Assume.present(unavailable == null, "a tmpfs to mount (" + unavailable + ")");
        Path deep = Files.createDirectories(tmp.resolve("a-folder-name-of-some-length-".repeat(8) + "end"));
        assertTrue(deep.toString().length() > 200, "beyond the 90 bytes of the short record");
        try (Tmpfs mounted = Tmpfs.mount(deep, "size=16g,nr_inodes=1234,noexec,nosuid,nodev")) {
            Mount m = MountTable.read().stream().filter(x -> x.mountPoint().equals(deep)).findFirst().orElseThrow();
            assertEquals("tmpfs", m.type());
            assertEquals("tmpfs", m.source());
            assertEquals(16L << 30, m.totalBytes());
            assertEquals(1234, m.files());
            assertTrue(m.flags().containsAll(EnumSet.of(MountFlag.NO_EXEC, MountFlag.NO_SUID, MountFlag.NO_DEV)),
                    m.flags().toString());
            assertTrue(!m.flags().contains(MountFlag.READ_ONLY));
            mounted.remount("ro");
            assertTrue(MountTable.read().stream().filter(x -> x.mountPoint().equals(deep)).findFirst()
                    .orElseThrow().flags().contains(MountFlag.READ_ONLY));
        }
    }
}
