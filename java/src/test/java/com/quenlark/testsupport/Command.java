// Test support: running a command with a time limit and collecting its output and status.
package com.quenlark.testsupport;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.concurrent.TimeUnit;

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
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        process.getOutputStream().close();
        byte[] output = process.getInputStream().readAllBytes();
        if (!process.waitFor(TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException(String.join(" ", command) + " did not finish");
        }
        return new Result(process.exitValue(), new String(output, StandardCharsets.UTF_8));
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
