// SPDX-License-Identifier: Apache-2.0
// The mount table as a list of records, read through the natives' 64-bit records.
package com.quenlark.quintaver;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The file systems mounted in this process's view, in the order the system lists them.
 *
 * <pre>{@code
 * for (Mount m : MountTable.read()) {
 *     System.out.println(m.mountPoint() + " " + m.type() + " " + m.availableBytes());
 * }
 * }</pre>
 */
public final class MountTable {
    private MountTable() {}

    /**
     * Every mount, with its sizes read afresh (a network file system is asked, which may wait).
     *
     * @return the mounts
     * @throws ErrnoException when the table cannot be read
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static List<Mount> read() throws QuintaverException {
        return read(true);
    }

    /**
     * Every mount, without waiting: a network file system keeps the sizes it had when this
     * process last asked (0 before that).
     *
     * @return the mounts
     * @throws ErrnoException when the table cannot be read
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static List<Mount> readWithoutWaiting() throws QuintaverException {
        return read(false);
    }

    private static List<Mount> read(boolean refresh) throws QuintaverException {
        NativeLibrary.require();
        int rows = 64;
        while (true) {
            long[] numbers = new long[rows * FileNatives.MOUNT_NUMBERS];
            String[] names = new String[rows * FileNatives.MOUNT_NAMES];
            int count = FileNatives.mountTable(refresh, numbers, names);
            if (count < 0) {
                throw new ErrnoException("reading the mount table", -count);
            }
            if (count <= rows) {
                return mounts(count, numbers, names);
            }
            rows = count + 16; // the table grew or was larger: room for it and a few more
        }
    }

    private static List<Mount> mounts(int count, long[] numbers, String[] names) {
        List<Mount> mounts = new ArrayList<>(count);
        for (int i = 0; i < count; i++) {
            int n = i * FileNatives.MOUNT_NUMBERS;
            int s = i * FileNatives.MOUNT_NAMES;
            long unit = numbers[n + FileNatives.MOUNT_BLOCK_SIZE];
            mounts.add(new Mount(names[s + FileNatives.MOUNT_FROM], Path.of(names[s + FileNatives.MOUNT_ON]),
                    names[s + FileNatives.MOUNT_TYPE],
                    MountFlag.fromBits((int) numbers[n + FileNatives.MOUNT_FLAGS]), unit,
                    numbers[n + FileNatives.MOUNT_IO_SIZE], unit * numbers[n + FileNatives.MOUNT_BLOCKS],
                    unit * numbers[n + FileNatives.MOUNT_BLOCKS_FREE],
                    unit * numbers[n + FileNatives.MOUNT_BLOCKS_AVAILABLE],
                    numbers[n + FileNatives.MOUNT_FILES], numbers[n + FileNatives.MOUNT_FILES_FREE]));
        }
        return List.copyOf(mounts);
    }
}
