// SPDX-License-Identifier: Apache-2.0
// Disks as an AutoCloseable watcher: its loop on a daemon thread of its own, its listener called
// there or on an executor the application gives, closing ends the loop and the connection.
package com.quenlark.quintaver;

import java.lang.System.Logger.Level;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Executor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Watches the disks for a {@link DiskListener}: each disk there and each that appears, changes,
 * and the requests to unmount or eject one, which the listener may refuse.
 *
 * <pre>{@code
 * try (DiskWatcher watcher = DiskWatcher.start(new DiskListener() {
 *     public void diskAppeared(Disk disk) { show(disk); }
 *     public DiskAnswer ejectRequested(String disk) {
 *         return copying(disk) ? DiskAnswer.refuse(16) : DiskAnswer.ALLOW;
 *     }
 * })) {
 *     runApplication();
 * }
 * }</pre>
 *
 * <p>The loop runs on a daemon thread of its own, so an open watcher never keeps the JVM alive.
 * The listener is called on that thread, one event at a time, unless an {@link Executor} is
 * given: then the loop waits for the executor's answer to a request and not for the rest. An
 * answer given {@linkplain DiskAnswer#later later} is waited for up to 20 seconds (the system
 * goes ahead without it once its own wait is over). What a listener throws is logged
 * ({@link System.Logger}, this class's name) and counts as no objection. A process runs one
 * disk arbitration loop at a time: this watcher, or the Mac-shaped loop.
 */
public final class DiskWatcher implements AutoCloseable {
    private static final System.Logger LOG = System.getLogger(DiskWatcher.class.getName());
    private static final long ANSWER_WAIT_SECONDS = 20;
    private static final long CLOSE_WAIT_SECONDS = 10;

    private final DiskListener listener;
    private final Executor executor;
    private final Thread thread;
    private final CountDownLatch connected = new CountDownLatch(1);
    private final AtomicBoolean stopSent = new AtomicBoolean();
    private volatile int loopHandle;
    private volatile int result = Integer.MIN_VALUE;
    private volatile boolean closed;

    private DiskWatcher(DiskListener listener, Executor executor, String threadName) {
        this.listener = Objects.requireNonNull(listener, "listener");
        this.executor = executor;
        this.thread = new Thread(this::loop, threadName);
        thread.setDaemon(true);
    }

    /**
     * Starts watching, the listener called on a thread named "quintaver-disk-watcher".
     *
     * @param listener what is told
     * @return the open watcher
     * @throws DiskArbitrationUnavailableException when no disk arbitration daemon answers
     * @throws QuintaverException when another disk arbitration loop runs in this process
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static DiskWatcher start(DiskListener listener) throws QuintaverException {
        return start(listener, "quintaver-disk-watcher");
    }

    /**
     * Starts watching, the listener called on a thread of this name.
     *
     * @param listener what is told
     * @param threadName the name of the watcher's thread
     * @return the open watcher
     * @throws QuintaverException as {@link #start(DiskListener)}
     */
    public static DiskWatcher start(DiskListener listener, String threadName) throws QuintaverException {
        return new DiskWatcher(listener, null, Objects.requireNonNull(threadName, "threadName")).open();
    }

    /**
     * Starts watching, the listener called through an executor.
     *
     * @param listener what is told
     * @param executor where the listener runs
     * @return the open watcher
     * @throws QuintaverException as {@link #start(DiskListener)}
     */
    public static DiskWatcher start(DiskListener listener, Executor executor) throws QuintaverException {
        return new DiskWatcher(listener, Objects.requireNonNull(executor, "executor"), "quintaver-disk-watcher").open();
    }

    private DiskWatcher open() throws QuintaverException {
        NativeLibrary.require();
        thread.start();
        try {
            connected.await();
        } catch (InterruptedException e) {
            close();
            Thread.currentThread().interrupt();
            throw new QuintaverException("interrupted while connecting to disk arbitration", e);
        }
        return switch (result) {
            case DiskNatives.NO_DAEMON -> throw new DiskArbitrationUnavailableException();
            case DiskNatives.LOOP_RUNNING ->
                    throw new QuintaverException("a disk arbitration loop runs in this process already", (Throwable) null);
            case DiskNatives.FAILED -> throw new QuintaverException("cannot watch the disks", (Throwable) null);
            default -> this;
        };
    }

    private void loop() {
        int ended = DiskNatives.run(this);
        result = ended;
        connected.countDown(); // when it could not start, started() never came
        stopLoop();
        if (ended == DiskNatives.DAEMON_GONE && !closed) {
            closed = true;
            LOG.log(Level.WARNING, "the disk arbitration daemon went away: the disks are no longer watched");
        }
    }

    private void stopLoop() {
        int handle = loopHandle;
        if (handle != 0 && stopSent.compareAndSet(false, true)) {
            DiskNatives.stop(handle);
        }
    }

    // Called by the loop, on its thread.

    @SuppressWarnings("unused")
    private void started(int handle) {
        loopHandle = handle;
        result = 0;
        connected.countDown();
        if (closed) {
            stopLoop();
        }
    }

    @SuppressWarnings("unused")
    private void appeared(String id, int flags, String mountPoint, String content, String devicePath,
                          String fileSystemType, String volumeName) {
        Disk disk = Disk.of(id, flags, mountPoint, content, devicePath, fileSystemType, volumeName);
        tell(() -> listener.diskAppeared(disk));
    }

    @SuppressWarnings("unused")
    private void changed(String id, String mountPoint, String volumeName, int flags, int success) {
        tell(() -> listener.diskChanged(id, mountPoint == null ? "" : mountPoint, volumeName == null ? "" : volumeName));
    }

    @SuppressWarnings("unused")
    private int requested(boolean unmount, String id) {
        if (closed) {
            return 0;
        }
        CompletableFuture<DiskAnswer> answer = new CompletableFuture<>();
        Runnable ask = () -> {
            try {
                answer.complete(unmount ? listener.unmountRequested(id) : listener.ejectRequested(id));
            } catch (RuntimeException | Error e) {
                LOG.log(Level.WARNING, "the disk listener threw; no objection", e);
                answer.complete(DiskAnswer.ALLOW);
            }
        };
        if (executor == null) {
            ask.run();
        } else {
            try {
                executor.execute(ask);
            } catch (RuntimeException e) {
                LOG.log(Level.WARNING, "the executor refused a disk request", e);
                return 0;
            }
        }
        return codeOf(answer);
    }

    /** The code of an answer, a later one waited for (bounded); 0 for none in time. */
    private static int codeOf(CompletableFuture<DiskAnswer> answer) {
        try {
            DiskAnswer given = answer.get(ANSWER_WAIT_SECONDS, TimeUnit.SECONDS);
            while (given != null && given.pending() != null) {
                given = given.pending().toCompletableFuture().get(ANSWER_WAIT_SECONDS, TimeUnit.SECONDS);
            }
            return given == null ? 0 : given.code();
        } catch (TimeoutException e) {
            LOG.log(Level.WARNING, "the disk listener did not answer within " + ANSWER_WAIT_SECONDS + " s: no objection");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } catch (ExecutionException e) {
            LOG.log(Level.WARNING, "the disk listener's answer failed: no objection", e.getCause());
        }
        return 0;
    }

    @SuppressWarnings("unused")
    private void done(boolean unmount, String id, int status, int requester) {
        DiskOutcome outcome = DiskOutcome.of(status, requester);
        tell(() -> {
            if (unmount) {
                listener.unmounted(id, outcome);
            } else {
                listener.ejected(id, outcome);
            }
        });
    }

    @SuppressWarnings("unused")
    private void failed(String id, int call, int status) {
        // A failed call of this client's own: requests here go through Disks, which report it.
    }

    @SuppressWarnings("unused")
    private void complete(int type) {
        if (type == DiskNatives.DISKS_LISTED) {
            tell(listener::disksListed);
        }
    }

    /** Tells the listener here or through the executor, without waiting for it. */
    private void tell(Runnable event) {
        if (closed) {
            return;
        }
        Runnable guarded = () -> {
            try {
                event.run();
            } catch (RuntimeException | Error e) {
                LOG.log(Level.WARNING, "the disk listener threw", e);
            }
        };
        if (executor == null) {
            guarded.run();
            return;
        }
        try {
            executor.execute(guarded);
        } catch (RuntimeException e) {
            LOG.log(Level.WARNING, "the executor refused a disk event", e);
        }
    }

    /**
     * Whether the watcher still watches: false once closed, or once the daemon went away.
     *
     * @return whether it is open
     */
    public boolean isOpen() {
        return !closed && thread.isAlive();
    }

    /**
     * Stops watching: the loop ends and the connection is given back, so the system asks this
     * application nothing more; no event follows once this returns (unless called from the
     * listener itself, which returns at once).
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
