// SPDX-License-Identifier: Apache-2.0
// The main class the file-reference tests start in a child JVM as an unprivileged user: makes
// a reference, moves the file, and prints the path the reference gives then.
package com.quenlark.util.macos.macosx;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The child JVM of the file-reference tests: drops to the given user (so open_by_handle_at is
 * refused), makes a reference to FROM, moves the file to TO and prints "path=" and what
 * FSRefMakePath gives.
 */
public final class FileManagerChild {
    private FileManagerChild() {}

    public static void main(String[] args) throws Exception {
        int uid = Integer.parseInt(args[0]);
        if (MacOSXNativeSystemCalls.setgid(uid) != 0 || MacOSXNativeSystemCalls.setuid(uid) != 0) {
            System.out.println("could not drop to " + uid);
            System.exit(3);
        }
        MacOSXNativeFileManagerRoutines routines = new MacOSXNativeFileManagerRoutines();
        FSRef ref = new FSRef();
        int status = routines.FSPathMakeRef(args[1], ref, false);
        if (status != 0) {
            System.out.println("status=" + status);
            return;
        }
        Files.move(Path.of(args[1]), Path.of(args[2]));
        System.out.println("path=" + routines.FSRefMakePath(ref));
    }
}
