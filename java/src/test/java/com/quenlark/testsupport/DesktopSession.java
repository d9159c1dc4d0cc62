// SPDX-License-Identifier: Apache-2.0
// Test support: the graphical session tests/support/desktop-session runs the suite in, and the
// dialogs in it answered as a person would (xdotool), each kept as a screenshot.
package com.quenlark.testsupport;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The session named by the wrapper's environment: its user, the program that runs a command
 * inside it as that user, the display (DISPLAY and XAUTHORITY, inherited by xdotool and
 * ImageMagick's import) and the folder screenshots go to.
 */
public final class DesktopSession {
    private DesktopSession() {}

    /** Why there is no session (null when there is one). */
    public static String missing() {
        String why = System.getenv("QUINTAVER_DESKTOP_MISSING");
        if (why != null) {
            return why;
        }
        return System.getenv("QUINTAVER_DESKTOP_ENTER") == null
                ? "not run inside tests/support/desktop-session" : null;
    }

    /** The session's user. */
    public static String user() {
        return System.getenv("QUINTAVER_DESKTOP_USER");
    }

    /** The command that runs {@code command} as the session's user inside the session. */
    public static List<String> inSession(List<String> command) {
        List<String> entered = new ArrayList<>();
        entered.add(System.getenv("QUINTAVER_DESKTOP_ENTER"));
        entered.addAll(command);
        return entered;
    }

    /**
     * The first window whose name matches the regular expression, waiting up to timeoutSeconds
     * for it; null when none came.
     */
    public static String awaitWindow(String nameRegex, int timeoutSeconds) throws IOException, InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(timeoutSeconds);
        do {
            Command.Result found = Command.run("xdotool", "search", "--onlyvisible", "--name", nameRegex);
            if (found.succeeded() && !found.output().isBlank()) {
                return found.output().lines().findFirst().orElseThrow().strip();
            }
            Thread.sleep(100);
        } while (System.nanoTime() < end);
        return null;
    }

    /** Whether the window still exists and is shown. */
    public static boolean isShown(String window) throws IOException, InterruptedException {
        Command.Result found = Command.run("xdotool", "search", "--onlyvisible", "--name", ".*");
        return found.output().lines().map(String::strip).anyMatch(window::equals);
    }

    /**
     * Dismisses every shown window whose name matches (Escape, as a person would) and waits
     * until none is left: what an earlier request left open must not be taken for a new one.
     */
    public static void dismissAll(String nameRegex) throws IOException, InterruptedException {
        for (int i = 0; i < 100; i++) {
            Command.Result found = Command.run("xdotool", "search", "--onlyvisible", "--name", nameRegex);
            if (!found.succeeded() || found.output().isBlank()) {
                return;
            }
            if (i % 20 == 0) {
                for (String window : found.output().lines().map(String::strip).toList()) {
                    Command.run("xdotool", "windowfocus", "--sync", window, "key", "Escape");
                }
            }
            Thread.sleep(100);
        }
        throw new IOException("windows named " + nameRegex + " stay after Escape");
    }

    /**
     * Presses Escape in the window, again each second, until the process that waits on its
     * answer has ended or timeoutSeconds have passed; whether it ended. A key sent while a window
     * is still being mapped or drawn can be lost, and one lost key must not hang a test.
     */
    public static boolean escapeUntilEnded(String window, Process waiting, int timeoutSeconds)
            throws IOException, InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(timeoutSeconds);
        while (waiting.isAlive() && System.nanoTime() < end) {
            Command.run("xdotool", "windowfocus", "--sync", window, "key", "Escape");
            waiting.waitFor(1, TimeUnit.SECONDS);
        }
        return !waiting.isAlive();
    }

    /** Keeps a picture of the window as NAME.png in the artifacts folder; gives its path. */
    public static Path screenshot(String window, String name) throws IOException, InterruptedException {
        Path folder = Path.of(System.getenv("QUINTAVER_DESKTOP_ARTIFACTS"));
        Files.createDirectories(folder);
        Path picture = folder.resolve(name + ".png");
        Command.check("import", "-window", window, picture.toString());
        return picture;
    }

    /** Types text into the window, with the keyboard, as a person would. */
    public static void type(String window, String text) throws IOException, InterruptedException {
        Command.check("xdotool", "windowfocus", "--sync", window);
        Command.check("xdotool", "type", "--delay", "20", "--", text);
    }

    /** Presses keys (xdotool's names: Return, Escape...) in the window. */
    public static void key(String window, String... keys) throws IOException, InterruptedException {
        Command.check("xdotool", "windowfocus", "--sync", window);
        List<String> command = new ArrayList<>(List.of("xdotool", "key", "--"));
        command.addAll(List.of(keys));
        Command.check(command.toArray(String[]::new));
    }
}
