// SPDX-License-Identifier: Apache-2.0
// Sleep and wake as an AutoCloseable watcher: its loop on a daemon thread of its own, its
// listener called there or on an executor the application gives, closing ends the loop and
// gives the sleep inhibitor back.
package com.quenlark.quintaver;

import java.lang.System.Logger.Level;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Executor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Watches the system's sleep and wake for a {@link SleepListener}. While it is open the system
 * waits for the listener before it sleeps (logind's sleep delay lock, listed under the
 * application's name), and a sleep request asks the listener whether it may sleep.
 *
 * <pre>{@code
 * try (SleepWatcher watcher = SleepWatcher.start(new SleepListener() {
 *     public void willSleep() { saveDocuments(); }
 *     public void didWake() { reconnect(); }
 * })) {
 *     runApplication();
 * }
 * }</pre>
 *
 * <p>The loop runs on a daemon thread of its own, so an open watcher never keeps the JVM
 * alive and needs no shutdown hook. The listener is called on that thread, one event at a time,
 * unless an {@link Executor} is given: then the loop waits for the executor's answer to a
 * can-sleep question (up to 25 seconds, after which the sleep is allowed) and to will-sleep (up
 * to 4 seconds, within logind's delay), and does not wait for the rest. What a listener throws
 * is logged ({@link System.Logger}, this class's name) and the sleep allowed.
 *
 * <p>The application is listed under the system property {@code quintaver.application.name},
 * else its main class's (or jar's) name. The name is the process's: every watcher of a JVM, and
 * the Mac-shaped power manager's loop, are listed under the one set last.
 */
public final class SleepWatcher implements AutoCloseable {
    private static final System.Logger LOG = System.getLogger(SleepWatcher.class.getName());
    private static final long CAN_SLEEP_WAIT_SECONDS = 25;
    private static final long WILL_SLEEP_WAIT_SECONDS = 4;
    private static final long CLOSE_WAIT_SECONDS = 10;

    private final SleepListener listener;
    private final Executor executor;
    private final Thread thread;
    private final CountDownLatch registered = new CountDownLatch(1);
    private volatile int loopHandle;
    private volatile int result = Integer.MIN_VALUE;
    private volatile boolean closed;
    /** Whether the loop's handle was used to stop it and given back: once at most. */
    private final AtomicBoolean stopSent = new AtomicBoolean();

    private SleepWatcher(SleepListener listener, Executor executor, String threadName) {
        this.listener = Objects.requireNonNull(listener, "listener");
        this.executor = executor;
        this.thread = new Thread(this::loop, threadName);
        thread.setDaemon(true);
    }

    /**
     * Starts watching, the listener called on a thread named "quintaver-sleep-watcher".
     *
     * @param listener what is told
     * @return the open watcher
     * @throws PowerRegistrationException when the system's notifications cannot be had (no
     *     system bus, no logind, refused)
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static SleepWatcher start(SleepListener listener) throws QuintaverException {
        return start(listener, "quintaver-sleep-watcher");
    }

    /**
     * Starts watching, the listener called on a thread of this name.
     *
     * @param listener what is told
     * @param threadName the name of the watcher's thread
     * @return the open watcher
     * @throws PowerRegistrationException as {@link #start(SleepListener)}
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static SleepWatcher start(SleepListener listener, String threadName) throws QuintaverException {
        return new SleepWatcher(listener, null, Objects.requireNonNull(threadName, "threadName")).open();
    }

    /**
     * Starts watching, the listener called through an executor.
     *
     * @param listener what is told
     * @param executor where the listener runs
     * @return the open watcher
     * @throws PowerRegistrationException as {@link #start(SleepListener)}
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static SleepWatcher start(SleepListener listener, Executor executor) throws QuintaverException {
        return new SleepWatcher(listener, Objects.requireNonNull(executor, "executor"),
                "quintaver-sleep-watcher").open();
    }

    private SleepWatcher open() throws QuintaverException {
        NativeLibrary.require();
        thread.start();
        try {
            registered.await();
        } catch (InterruptedException e) {
            close();
            Thread.currentThread().interrupt();
            throw new QuintaverException("interrupted while registering for sleep notifications", e);
        }
        return switch (result) {
            case PowerNatives.NO_SYSTEM_BUS -> throw new PowerRegistrationException(PowerRegistrationException.Reason.NO_SYSTEM_BUS);
            case PowerNatives.NO_LOGIND -> throw new PowerRegistrationException(PowerRegistrationException.Reason.NO_LOGIND);
            case PowerNatives.REFUSED -> throw new PowerRegistrationException(PowerRegistrationException.Reason.REFUSED);
            case PowerNatives.FAILED -> throw new PowerRegistrationException(PowerRegistrationException.Reason.OTHER);
            default -> this;
        };
    }

    /** The watcher's thread: the native loop, from registration to its end. */
    private void loop() {
        int ended = PowerNatives.run(this, applicationName());
        result = ended;
        registered.countDown(); // when the registration failed, started() never came
        stopLoop(); // gives the handle back
        if (ended == PowerNatives.BUS_LOST && !closed) {
            closed = true;
            LOG.log(Level.WARNING, "the system bus went away: sleep and wake are no longer watched");
        }
    }

    /** Called by the loop once registered, with the handle stop takes. */
    @SuppressWarnings("unused")
    private void started(int handle) {
        loopHandle = handle;
        result = 0;
        registered.countDown();
        if (closed) {
            stopLoop();
        }
    }

    /** Called by the loop for each notification; the answer allows or cancels the change. */
    @SuppressWarnings("unused")
    private boolean event(int type, int argument) {
        return switch (type) {
            case PowerNatives.CAN_SYSTEM_SLEEP -> deliver(listener::canSleep, CAN_SLEEP_WAIT_SECONDS);
            case PowerNatives.SYSTEM_WILL_SLEEP -> deliver(() -> {
                listener.willSleep();
                return true;
            }, WILL_SLEEP_WAIT_SECONDS);
            case PowerNatives.SYSTEM_WILL_NOT_SLEEP -> deliver(() -> {
                listener.willNotSleep();
                return true;
            }, 0);
            case PowerNatives.SYSTEM_HAS_POWERED_ON -> deliver(() -> {
                listener.didWake();
                return true;
            }, 0);
            default -> true; // will-power-on: has-powered-on follows
        };
    }

    private interface Call {
        boolean call();
    }

    /** Calls the listener here or through the executor, waiting at most that long for an answer. */
    private boolean deliver(Call call, long waitSeconds) {
        if (closed) {
            return true;
        }
        if (executor == null) {
            return answer(call);
        }
        CompletableFuture<Boolean> answer = new CompletableFuture<>();
        try {
            executor.execute(() -> answer.complete(answer(call)));
        } catch (RuntimeException e) {
            LOG.log(Level.WARNING, "the executor refused a sleep event", e);
            return true;
        }
        if (waitSeconds == 0) {
            return true;
        }
        try {
            return answer.get(waitSeconds, TimeUnit.SECONDS);
        } catch (TimeoutException e) {
            LOG.log(Level.WARNING, "the sleep listener did not answer within " + waitSeconds + " s: allowed");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } catch (java.util.concurrent.ExecutionException e) {
            LOG.log(Level.WARNING, "the sleep listener failed", e.getCause());
        }
        return true;
    }

    private static boolean answer(Call call) {
        try {
            return call.call();
        } catch (RuntimeException | Error e) {
            LOG.log(Level.WARNING, "the sleep listener threw; the sleep is allowed", e);
            return true;
        }
    }

    /** Ends the loop through its handle, which goes back with it; once at most. */
    private void stopLoop() {
        int handle = loopHandle;
        if (handle != 0 && stopSent.compareAndSet(false, true)) {
            PowerNatives.stop(handle);
        }
    }

    /** The name logind lists the inhibitor under. */
    private static String applicationName() {
        String named = System.getProperty("quintaver.application.name", "");
        if (!named.isEmpty()) {
            return named;
        }
        String command = System.getProperty("sun.java.command", "");
        String target = command.split(" ", 2)[0];
        if (target.endsWith(".jar")) {
            target = target.substring(0, target.length() - 4);
            return target.substring(target.lastIndexOf('/') + 1);
        }
        return target.substring(target.lastIndexOf('.') + 1);
    }

    /**
     * Whether the watcher still watches: false once closed, or once the system bus went away.
     *
     * @return whether it is open
     */
    public boolean isOpen() {
        return !closed && thread.isAlive();
    }

    /**
     * Stops watching: the loop ends, the sleep inhibitor is given back, and no event follows
     * once this returns (unless called from the listener itself, which returns at once).
     */
    @Override
    public void close() {
        closed = true;
        stopLoop();
        if (Thread.currentThread() == thread) {
            return;
        }
        try {
            thread.join(TimeUnit.SECONDS.toMillis(CLOSE_WAIT_SECONDS));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
