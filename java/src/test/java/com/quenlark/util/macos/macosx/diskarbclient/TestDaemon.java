// SPDX-License-Identifier: Apache-2.0
// A private diskarbitrationd on a socket of its own, and the diskarb tool pointed at it.
package com.quenlark.util.macos.macosx.diskarbclient;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** A private disk arbitration daemon and the diskarb tool, for the tests. */
final class TestDaemon implements AutoCloseable {
    final Path socket;
    final Path stateDirectory;
    private final Process process;

    TestDaemon(Path socket, Path stateDirectory) throws IOException {
        this.socket = socket;
        this.stateDirectory = stateDirectory;
        Files.deleteIfExists(socket);
        List<String> command = new ArrayList<>(List.of(bin("diskarbitrationd"), "--socket",
                socket.toString(), "--state-dir", stateDirectory.toString(), "--ack-timeout", "3000",
                "--media-root", stateDirectory.resolve("media").toString()));
        // By itself unless the run asks for the desktop's disk service (a variant of the suites
        // on the desktop's disk stack).
        if (!"desktop".equals(System.getenv("QUINTAVER_TEST_DISK_SERVICE"))) {
            command.addAll(List.of("--disk-service", "none"));
        }
        process = new ProcessBuilder(command).redirectErrorStream(true).start();
        BufferedReader out = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        String line = out.readLine();
        if (line == null || !line.contains("listening")) {
            throw new IOException("daemon did not start: " + line);
        }
        Thread drain = new Thread(() -> {
            try {
                while (out.readLine() != null) {}
            } catch (IOException ignored) {}
        });
        drain.setDaemon(true);
        drain.start();
    }

    static String bin(String name) {
        return ChildJvm.binDirectory() + "/" + name;
    }

    /** Runs diskarb with this daemon's socket to its end; exit status and output. */
    Command.Result tool(String... args) throws IOException, InterruptedException {
        return Command.run(toolCommand(args));
    }

    /** Starts diskarb with this daemon's socket, for a tool that runs on (watch). */
    Process startTool(String... args) throws IOException {
        return new ProcessBuilder(toolCommand(args)).redirectErrorStream(true).start();
    }

    /** diskarb finds the daemon through its environment; env sets it for the one command. */
    private List<String> toolCommand(String... args) {
        List<String> command = new ArrayList<>(
                List.of("env", "QUINTAVER_DISKARB_SOCKET=" + socket, bin("diskarb")));
        command.addAll(List.of(args));
        return command;
    }

    @Override
    public void close() {
        process.destroy(); // SIGTERM
        try {
            if (!process.waitFor(10, TimeUnit.SECONDS)) {
                process.destroyForcibly();
            }
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }

    int exitValue() {
        return process.exitValue();
    }
}
