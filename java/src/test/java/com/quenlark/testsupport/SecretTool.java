// SPDX-License-Identifier: Apache-2.0
// Test support: secret-tool, the Secret Service's own command-line client, run against the
// suite's private Secret Service (tests/support/secret-service-session).
package com.quenlark.testsupport;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Runs secret-tool. It is the system's, not built with the sanitizers, so it runs without the
 * sanitizer runtimes the sanitize build preloads into the suites' processes (secret-tool hangs
 * with them preloaded).
 */
public final class SecretTool {
    private SecretTool() {}

    /** Runs {@code secret-tool ARGS} with {@code input} on its standard input. */
    public static Command.Result run(String input, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("secret-tool"));
        command.addAll(List.of(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().remove("LD_PRELOAD");
        Process process = builder.start();
        try (OutputStream stdin = process.getOutputStream()) {
            stdin.write(input.getBytes(StandardCharsets.UTF_8));
        }
        byte[] output = process.getInputStream().readAllBytes();
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException("secret-tool did not finish");
        }
        return new Command.Result(process.exitValue(), new String(output, StandardCharsets.UTF_8));
    }

    /** Stores a password with the label "test item" and the attribute pairs. */
    public static void store(String password, String... attributes) throws IOException, InterruptedException {
        List<String> args = new ArrayList<>(List.of("store", "--label=test item"));
        args.addAll(List.of(attributes));
        Command.Result result = run(password, args.toArray(new String[0]));
        if (!result.succeeded()) {
            throw new IOException("secret-tool store failed: " + result.output());
        }
    }

    /** The password secret-tool looks up by the attribute pairs; null when none is found. */
    public static String lookup(String... attributes) throws IOException, InterruptedException {
        List<String> args = new ArrayList<>(List.of("lookup"));
        args.addAll(List.of(attributes));
        Command.Result result = run("", args.toArray(new String[0]));
        return result.succeeded() ? result.output() : null;
    }
}
