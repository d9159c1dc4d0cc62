// SPDX-License-Identifier: Apache-2.0
// Test support: a tmpfs mounted for one test on a folder of its own, with the options a case
// needs (noexec, ro, a size), remounted and unmounted by the test.
package com.quenlark.testsupport;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/** A tmpfs mount; {@link #close} unmounts it. Needs root and a system that lets it mount. */
public final class Tmpfs implements AutoCloseable {
    private final Path path;
    private boolean mounted = true;

    private Tmpfs(Path path) {
        this.path = path;
    }

    /** Null when tmpfs can be mounted here, else what is missing, for the skip line. */
    public static String unavailable() throws IOException, InterruptedException {
        if (!Privileges.isRoot()) {
            return "needs root to mount a tmpfs";
        }
        for (String program : new String[] {"mount", "umount"}) {
            if (Arrays.stream(System.getenv().getOrDefault("PATH", "").split(":"))
                    .noneMatch(dir -> !dir.isEmpty() && Files.isExecutable(Path.of(dir, program)))) {
                return program + " is missing";
            }
        }
        Path probe = Files.createTempDirectory("quintaver-tmpfs-probe");
        try {
            Command.Result result = Command.run("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe.toString());
            if (!result.succeeded()) {
                return "cannot mount a tmpfs here: " + result.output().strip();
            }
            Command.check("umount", probe.toString());
            return null;
        } finally {
            Files.delete(probe);
        }
    }

    /** Mounts a tmpfs on {@code at} (an empty folder) with these mount options ("noexec,mode=0700"). */
    public static Tmpfs mount(Path at, String options) throws IOException, InterruptedException {
        Command.check("mount", "-t", "tmpfs", "-o", options, "tmpfs", at.toString());
        return new Tmpfs(at);
    }

    public Path path() {
        return path;
    }

    /** Changes the options of the mount ("ro"). */
    public void remount(String options) throws IOException, InterruptedException {
        Command.check("mount", "-o", "remount," + options, path.toString());
    }

    @Override
    public void close() throws IOException {
        if (mounted) {
            try {
                Command.check("umount", path.toString());
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new InterruptedIOException("interrupted while unmounting " + path);
            }
            mounted = false;
        }
    }
}
