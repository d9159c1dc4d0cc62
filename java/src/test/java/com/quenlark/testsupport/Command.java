// SPDX-License-Identifier: Apache-2.0
// Test support: running a command with a time limit and collecting its output and status.
// In the sanitize build the system's tools run without the sanitizer runtimes this JVM has
// preloaded (they are not built for them, and some, such as udisksctl, deadlock in glibc's
// message catalogue lock with them); the build's own programs keep them (the tour starts a JVM
// that loads the sanitized natives).
package com.quenlark.testsupport;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/** Runs a command for a test and gives back what it printed and how it ended. */
public final class Command {
    /** Standard output and standard error together, and the exit status. */
    public record Result(int status, String output) {
        public boolean succeeded() {
            return status == 0;
        }
    }

    private static final long TIMEOUT_SECONDS = 60;

    private Command() {}

    /** Runs the command to its end with nothing on its standard input. */
    public static Result run(String... command) throws IOException, InterruptedException {
        return run(List.of(command));
    }

    public static Result run(List<String> command) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        if (System.getenv("QUINTAVER_SANITIZER_RUNTIME") != null
                && !command.get(0).startsWith(ChildJvm.binDirectory() + "/")) {
            builder.environment().remove("LD_PRELOAD");
        }
        Process process = builder.start();
        process.getOutputStream().close();
        // Read beside the wait, so that a command that never ends is stopped at the limit.
        InputStream stream = process.getInputStream();
        CompletableFuture<byte[]> output = CompletableFuture.supplyAsync(() -> {
            try {
                return stream.readAllBytes();
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        });
        if (!process.waitFor(TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException(String.join(" ", command) + " did not finish in " + TIMEOUT_SECONDS + " s");
        }
        try {
            return new Result(process.exitValue(),
                    new String(output.get(TIMEOUT_SECONDS, TimeUnit.SECONDS), StandardCharsets.UTF_8));
        } catch (ExecutionException | TimeoutException e) {
            throw new IOException(String.join(" ", command) + ": its output could not be read", e);
        }
    }

    /** Runs the command and gives its output; an IOException with the output when it fails. */
    public static String check(String... command) throws IOException, InterruptedException {
        Result result = run(command);
        if (!result.succeeded()) {
            throw new IOException(String.join(" ", command) + " failed (exit status "
                    + result.status() + "): " + result.output());
        }
        return result.output();
    }
}
