// SPDX-License-Identifier: Apache-2.0
// A registered JVM for the power suite: runs the power manager's loop and prints each event.
package com.quenlark.util.powermanagement;

import com.quenlark.util.macos.macosx.MacOSXPowerManager;

/**
 * Child JVM: runs {@link MacOSXPowerManager#runPowerManagementLoop()} on its main thread and
 * prints "EVENT name argument" for each event (before answering it). Options:
 * {@code --refuse} answers can-sleep queries with false; {@code --throw-first} throws from the
 * handler on the first event; {@code --slow MS} takes that long over each answer;
 * {@code --twice} starts a second loop once the first is up.
 */
public final class PowerLoopChild {
    private PowerLoopChild() {}

    public static void main(String[] args) throws Exception {
        boolean refuse = false, throwFirst = false, twice = false;
        long slowMs = 0;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--refuse" -> refuse = true;
                case "--throw-first" -> throwFirst = true;
                case "--twice" -> twice = true;
                case "--slow" -> slowMs = Long.parseLong(args[++i]);
                default -> throw new IllegalArgumentException(args[i]);
            }
        }
        boolean refusing = refuse, throwing = throwFirst;
        long slow = slowMs;
        MacOSXPowerManager manager = new MacOSXPowerManager();
        int[] seen = {0};
        manager.addPowerManagementListener(event -> {
            String source = event.getSource() == manager ? "" : " WRONG-SOURCE";
            System.out.println("EVENT " + event.getClass().getSimpleName() + " "
                    + event.getMessageArgument() + source);
            if (throwing && seen[0]++ == 0) {
                throw new IllegalStateException("the first event fails");
            }
            if (slow > 0) {
                try {
                    Thread.sleep(slow);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            return !(refusing && event instanceof CanSystemSleep);
        });
        if (twice) {
            Thread second = new Thread(() -> {
                try {
                    Thread.sleep(500);
                } catch (InterruptedException e) {
                    return;
                }
                System.out.println("second loop returned " + manager.runPowerManagementLoop());
            });
            second.setDaemon(true);
            second.start();
        }
        System.out.println("loop returned " + manager.runPowerManagementLoop());
    }
}
