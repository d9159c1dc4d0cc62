// SPDX-License-Identifier: Apache-2.0
// The tour's power command: sleep and wake events as they happen through the Java API's
// watcher, answering can-sleep queries, or a sleep request that says who refused.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.QuintaverException;
import com.quenlark.quintaver.SleepListener;
import com.quenlark.quintaver.SleepWatcher;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.LocalTime;
import java.time.temporal.ChronoUnit;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code quintaver power [--refuse]}: prints each sleep and wake event as it happens and answers
 * can-sleep queries (yes, or no with {@code --refuse}); Ctrl-C stops. {@code quintaver power
 * sleep [--timeout MS]} asks every registered process, then suspends or says who refused.
 */
final class PowerCommand implements Command {
    @Override
    public String name() {
        return "power";
    }

    @Override
    public String usage() {
        return "[--refuse | sleep [--timeout MS]]";
    }

    @Override
    public String summary() {
        return "sleep and wake events as they happen; 'sleep' asks everyone, then suspends";
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (!args.isEmpty() && args.get(0).equals("sleep")) {
            return sleep(args.subList(1, args.size()));
        }
        boolean refuse = args.size() == 1 && args.get(0).equals("--refuse");
        if (!args.isEmpty() && !refuse) {
            throw Failure.usage(this);
        }
        SleepListener listener = new SleepListener() {
            @Override
            public boolean canSleep() {
                say("can the system sleep? -> " + (refuse ? "refused" : "allowed"));
                return !refuse;
            }

            @Override
            public void willSleep() {
                say("the system will sleep");
            }

            @Override
            public void willNotSleep() {
                say("the system will not sleep");
            }

            @Override
            public void didWake() {
                say("the system woke up");
            }
        };
        try (SleepWatcher watcher = SleepWatcher.start(listener, "power")) {
            System.out.println("Listening for sleep and wake (Ctrl-C stops); can-sleep queries are "
                    + (refuse ? "refused" : "allowed") + ".");
            while (watcher.isOpen()) {
                Thread.sleep(1000);
            }
        } catch (QuintaverException e) {
            throw new Failure(e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return 0;
        }
        throw new Failure("the system bus went away");
    }

    private static void say(String event) {
        System.out.printf("%s  %s%n", LocalTime.now().truncatedTo(ChronoUnit.MILLIS), event);
    }

    /** Runs the iopmsleep tool beside the library and passes on what it says. */
    private int sleep(List<String> args) throws Failure {
        if (!(args.isEmpty() || (args.size() == 2 && args.get(0).equals("--timeout")))) {
            throw Failure.usage(this);
        }
        Path tool = toolPath();
        List<String> command = new ArrayList<>(List.of(tool.toString()));
        command.addAll(args);
        try {
            Process process = new ProcessBuilder(command).inheritIO().start();
            return process.waitFor();
        } catch (IOException e) {
            throw new Failure("cannot run " + tool + ": " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new Failure("interrupted");
        }
    }

    private static Path toolPath() throws Failure {
        String bin = System.getProperty("quintaver.bindir");
        if (bin == null) {
            String lib = System.getProperty("java.library.path", "");
            bin = Path.of(lib.split(":")[0]).resolveSibling("bin").toString();
        }
        Path tool = Path.of(bin, "iopmsleep");
        if (!Files.isExecutable(tool)) {
            throw new Failure("no iopmsleep tool at " + tool);
        }
        return tool;
    }
}
