// SPDX-License-Identifier: Apache-2.0
// The Java API's natives given what no caller of the API passes (null strings and arrays, short
// arrays, stale handles): each answers with its failure value, writes nothing, and the JVM goes
// on (-Xcheck:jni watching).
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class NativeArgumentsTest {
    private static final int EFAULT = 14;
    private static final int EINVAL = 22;
    private static final int ERR_SEC_PARAM = -50;

    @BeforeAll
    static void loaded() {
        assertEquals(true, Quintaver.availability().available(), Quintaver.availability().explanation());
    }

    @Test
    void fileNativesRefuseMissingAndShortArrays() throws Exception {
        long[] untouched = new long[FileNatives.STATUS_LENGTH];
        assertEquals(EFAULT, FileNatives.status(null, true, untouched));
        assertEquals(EFAULT, FileNatives.status("/", false, null));
        long[] shortRecord = new long[FileNatives.STATUS_LENGTH - 1];
        assertEquals(EFAULT, FileNatives.status("/", false, shortRecord));
        assertArrayEquals(new long[FileNatives.STATUS_LENGTH - 1], shortRecord, "nothing written");
        assertEquals(EINVAL, FileNatives.status("/tmp/\ud800", false, untouched), "an unpaired surrogate");
        assertEquals(EINVAL, FileNatives.status("/\u0000x", false, untouched), "a NUL inside");
        assertArrayEquals(new long[FileNatives.STATUS_LENGTH], untouched);
        assertEquals(EFAULT, FileNatives.setFlags(null, true, 0));

        assertEquals(-EFAULT, FileNatives.mountTable(true, null, new String[30]));
        assertEquals(-EFAULT, FileNatives.mountTable(true, new long[80], null));
        // No room for a row: only the count.
        int count = FileNatives.mountTable(false, new long[0], new String[0]);
        assertEquals(MountTable.readWithoutWaiting().size(), count);
        // Rows as many as the smaller array holds.
        String[] names = new String[FileNatives.MOUNT_NAMES * 100];
        assertEquals(count, FileNatives.mountTable(false, new long[FileNatives.MOUNT_NUMBERS], names));
        assertEquals(null, names[FileNatives.MOUNT_NAMES], "the second row is not written");
    }

    @Test
    void keychainNativesRefuseMissingArguments() {
        int[] status = new int[1];
        assertEquals(ERR_SEC_PARAM, KeychainNatives.storeGeneric(null, "a", new byte[1]));
        assertEquals(ERR_SEC_PARAM, KeychainNatives.storeGeneric("s", "a", null));
        assertNull(KeychainNatives.findGeneric("s", null, status));
        assertEquals(ERR_SEC_PARAM, status[0]);
        assertNull(KeychainNatives.findGeneric(null, "a", null), "no status array either");
        assertEquals(ERR_SEC_PARAM, KeychainNatives.deleteGeneric(null, null));
        assertEquals(ERR_SEC_PARAM, KeychainNatives.storeInternet("h", "", "a", "", 70000, 0, 0, new byte[1]),
                "a port beyond 16 bits");
        assertNull(KeychainNatives.findInternet("h", null, "a", "", 0, 0, 0, status));
        assertEquals(ERR_SEC_PARAM, KeychainNatives.deleteInternet(null, "", "a", "", 0, 0, 0));
    }

    @Test
    void powerNativesRefuseNoReceiverAndStaleHandles() {
        assertEquals(PowerNatives.FAILED, PowerNatives.run(null, "x"));
        // A receiver without the loop's methods registers nothing.
        assertEquals(PowerNatives.FAILED, PowerNatives.run(new Object(), "x"));
        PowerNatives.stop(0);
        PowerNatives.stop(0x7fff_fff0);
    }

    @Test
    void diskNativesRefuseNoReceiverNoDiskAndStaleHandles() {
        assertEquals(DiskNatives.FAILED, DiskNatives.run(null));
        // A receiver without the loop's methods connects to nothing.
        assertEquals(DiskNatives.FAILED, DiskNatives.run(new Object()));
        DiskNatives.stop(0);
        DiskNatives.stop(0x7fff_fff0);
        for (int status : new int[] {DiskNatives.mount(null), DiskNatives.unmount(null, null, null),
                DiskNatives.eject(null, new int[1], new String[1])}) {
            assertEquals(EFAULT, status);
        }
        assertEquals(EINVAL, DiskNatives.mount("sd\ud800"));
    }

    @Test
    void statusWordsOfAnyNumber() {
        for (int n : new int[] {Integer.MIN_VALUE, -1, 0, 107, Integer.MAX_VALUE}) {
            assertNull(PlatformNatives.errnoWords(n), Integer.toString(n));
        }
        assertNull(PlatformNatives.securityWords(Integer.MAX_VALUE));
    }
}
