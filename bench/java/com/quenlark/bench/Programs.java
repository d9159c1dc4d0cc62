// SPDX-License-Identifier: Apache-2.0
// The disk benchmark's program runs: bounded, their output kept in a scratch file for messages.
package com.quenlark.bench;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * Runs programs to their exit, at most a minute each (then killed). Standard output and error
 * go to one scratch file, so that no pipe has to be read while a run is timed.
 */
final class Programs {
    private static final long BOUND_SECONDS = 60;

    private final Path scratch;

    /** Output goes to {@code scratch}, replaced by every run. */
    Programs(Path scratch) {
        this.scratch = scratch;
    }

    /** What a run gave: its exit status (-1 when killed at the bound) and its output. */
    record Ran(int status, String output) {}

    Ran ran(List<String> command, Map<String, String> environment)
            throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(scratch.toFile()).redirectInput(new File("/dev/null"));
        builder.environment().putAll(environment);
        Process process = builder.start();
        int status = -1;
        if (process.waitFor(BOUND_SECONDS, TimeUnit.SECONDS)) {
            status = process.exitValue();
        } else {
            process.destroyForcibly().waitFor();
        }
        return new Ran(status, Files.readString(scratch, StandardCharsets.UTF_8).strip());
    }

    Ran ran(String... command) throws IOException, InterruptedException {
        return ran(List.of(command), Map.of());
    }

    /** Runs it and gives its output; throws with the output when it fails. */
    String run(String... command) throws IOException, InterruptedException {
        Ran ran = ran(command);
        if (ran.status() != 0) {
            throw new IOException(String.join(" ", command) + " (status " + ran.status() + "): "
                    + ran.output());
        }
        return ran.output();
    }

    /** The command run as {@code user} (its groups, its own environment) from {@code /}. */
    static List<String> asUser(String user, Map<String, String> environment, String... command) {
        List<String> full = new ArrayList<>(List.of("setpriv", "--reuid=" + user, "--regid=" + user,
                "--init-groups", "--reset-env", "env", "-C", "/"));
        environment.forEach((name, value) -> full.add(name + "=" + value));
        full.addAll(List.of(command));
        return full;
    }
}
