// SPDX-License-Identifier: Apache-2.0
// The guest's sleep suite's application: a Java program of the test user in the active session
// that watches sleep and wake through the library and says each event on standard output, one
// line each, as it happens. Its answers to can-sleep questions are its arguments, one each in
// turn (the last one for any further question): "allow" or "refuse". When will-sleep comes it
// prepares for GUEST_APP_PREPARE_MS (0) before it answers, saying "prepared at" the time it was
// done (milliseconds since the epoch). It ends after GUEST_APP_SECONDS (300) or when stopped.
//   java -cp quintaver.jar:apps.jar GuestSleepApp ANSWER...
import com.quenlark.quintaver.SleepListener;
import com.quenlark.quintaver.SleepWatcher;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

public final class GuestSleepApp {
    private GuestSleepApp() {}

    private static void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    public static void main(String[] args) throws Exception {
        List<String> answers = args.length == 0 ? List.of("allow") : List.of(args);
        for (String answer : answers) {
            if (!answer.equals("allow") && !answer.equals("refuse")) {
                System.err.println("usage: GuestSleepApp allow|refuse...");
                return;
            }
        }
        AtomicInteger asked = new AtomicInteger();
        long prepareMillis = Long.parseLong(System.getenv().getOrDefault("GUEST_APP_PREPARE_MS", "0"));
        SleepListener listener = new SleepListener() {
            @Override
            public boolean canSleep() {
                String answer = answers.get(Math.min(asked.getAndIncrement(), answers.size() - 1));
                say("can-sleep " + answer);
                return answer.equals("allow");
            }

            @Override
            public void willSleep() {
                say("will-sleep");
                if (prepareMillis > 0) {
                    try {
                        Thread.sleep(prepareMillis);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                    say("prepared at " + System.currentTimeMillis());
                }
            }

            @Override
            public void willNotSleep() {
                say("will-not-sleep");
            }

            @Override
            public void didWake() {
                say("has-powered-on");
            }
        };
        long seconds = Long.parseLong(System.getenv().getOrDefault("GUEST_APP_SECONDS", "300"));
        try (SleepWatcher watcher = SleepWatcher.start(listener)) {
            say(watcher.isOpen() ? "ready" : "not watching");
            Thread.sleep(seconds * 1000);
        }
    }
}
