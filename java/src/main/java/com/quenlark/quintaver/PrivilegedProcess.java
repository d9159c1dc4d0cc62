// SPDX-License-Identifier: Apache-2.0
// A tool started as root, as a Process: its standard input and output on one socket, its end
// told by the authority daemon.
package com.quenlark.quintaver;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.lang.ref.Cleaner;
import java.util.Objects;
import java.util.concurrent.TimeUnit;

/**
 * A privileged tool (see {@link Authorization#start(java.util.List)}). Each descriptor is closed
 * only when no call is using it, so that a stream closed by one thread while another reads never
 * has a reused descriptor read; a process that is dropped unclosed has its descriptors closed
 * when it is collected.
 */
final class PrivilegedProcess extends Process {
    private static final Cleaner CLEANER = Cleaner.create();
    /** How long one wait in the native lasts at most, so an interrupt is seen. */
    private static final int SLICE_MS = 100;

    private final Descriptor io;
    private final Descriptor exit;
    private final InputStream in;
    private final OutputStream out;
    private volatile Integer exitValue;
    private volatile boolean endLost;

    PrivilegedProcess(int ioFd, int exitFd) {
        io = new Descriptor(ioFd);
        exit = new Descriptor(exitFd);
        in = new BufferedInputStream(new ToolOutput());
        out = new BufferedOutputStream(new ToolInput());
        Descriptor ioOnly = io;
        Descriptor exitOnly = exit;
        CLEANER.register(this, () -> {
            ioOnly.close(true);
            exitOnly.close(true);
        });
    }

    @Override
    public OutputStream getOutputStream() {
        return out;
    }

    @Override
    public InputStream getInputStream() {
        return in;
    }

    /** The tool's standard error goes nowhere: always empty. */
    @Override
    public InputStream getErrorStream() {
        return InputStream.nullInputStream();
    }

    @Override
    public int waitFor() throws InterruptedException {
        while (!hasEnded(SLICE_MS)) {
            if (Thread.interrupted()) {
                throw new InterruptedException();
            }
        }
        return exitValue();
    }

    @Override
    public boolean waitFor(long timeout, TimeUnit unit) throws InterruptedException {
        Objects.requireNonNull(unit, "unit");
        long end = System.nanoTime() + unit.toNanos(timeout);
        while (true) {
            long left = TimeUnit.NANOSECONDS.toMillis(end - System.nanoTime());
            if (hasEnded((int) Math.max(0, Math.min(left, SLICE_MS)))) {
                return true;
            }
            if (Thread.interrupted()) {
                throw new InterruptedException();
            }
            if (left <= 0) {
                return false;
            }
        }
    }

    @Override
    public int exitValue() {
        if (!hasEnded(0)) {
            throw new IllegalThreadStateException("the tool has not ended");
        }
        if (endLost) {
            throw new UncheckedIOException(new IOException(
                    "the tool's end was not told: the authority daemon stopped before it"));
        }
        return exitValue;
    }

    @Override
    public boolean isAlive() {
        return !hasEnded(0);
    }

    /**
     * Closes the tool's standard input and output: its reads end and its writes fail. A tool
     * running as root cannot be signalled from here.
     */
    @Override
    public void destroy() {
        io.close(true);
    }

    @Override
    public boolean supportsNormalTermination() {
        return false;
    }

    /** Whether the end is known, waiting up to timeoutMs for it. */
    private boolean hasEnded(int timeoutMs) {
        if (exitValue != null || endLost) {
            return true;
        }
        int fd = exit.acquire();
        if (fd < 0) {
            return exitValue != null || endLost;
        }
        int value;
        try {
            value = AuthorizationNatives.waitFor(fd, timeoutMs);
        } finally {
            exit.release();
        }
        synchronized (this) {
            if (exitValue != null || endLost) {
                return true; // another thread took the end
            }
            if (value == -1) {
                return false;
            }
            if (value >= 0) {
                exitValue = value;
            } else {
                endLost = true;
            }
        }
        exit.close(false);
        return true;
    }

    /** The tool's standard output. */
    private final class ToolOutput extends InputStream {
        private boolean closed;

        @Override
        public int read() throws IOException {
            byte[] one = new byte[1];
            return read(one, 0, 1) == 1 ? one[0] & 0xff : -1;
        }

        @Override
        public int read(byte[] buffer, int offset, int length) throws IOException {
            Objects.checkFromIndexSize(offset, length, buffer.length);
            if (length == 0) {
                return 0;
            }
            int fd = use();
            try {
                int got = AuthorizationNatives.read(fd, buffer, offset, length);
                if (got < 0) {
                    throw new IOException("reading the tool's output: " + Status.of(StatusDomain.ERRNO, -got));
                }
                return got == 0 ? -1 : got;
            } finally {
                io.release();
            }
        }

        private synchronized int use() throws IOException {
            int fd = closed ? -1 : io.acquire();
            if (fd < 0) {
                throw new IOException("Stream closed");
            }
            return fd;
        }

        @Override
        public synchronized void close() {
            closed = true;
            io.closeReading();
        }
    }

    /** The tool's standard input. */
    private final class ToolInput extends OutputStream {
        private boolean closed;

        @Override
        public void write(int b) throws IOException {
            write(new byte[] {(byte) b}, 0, 1);
        }

        @Override
        public void write(byte[] buffer, int offset, int length) throws IOException {
            Objects.checkFromIndexSize(offset, length, buffer.length);
            while (length > 0) {
                int fd = use();
                int sent;
                try {
                    sent = AuthorizationNatives.write(fd, buffer, offset, length);
                } finally {
                    io.release();
                }
                if (sent < 0) {
                    throw new IOException("writing to the tool: " + Status.of(StatusDomain.ERRNO, -sent));
                }
                offset += sent;
                length -= sent;
            }
        }

        private synchronized int use() throws IOException {
            int fd = closed ? -1 : io.acquire();
            if (fd < 0) {
                throw new IOException("Stream closed");
            }
            return fd;
        }

        /** Ends the tool's input; its output can still be read. */
        @Override
        public synchronized void close() {
            if (!closed) {
                closed = true;
                io.closeWriting();
            }
        }
    }

    /**
     * A descriptor with the calls using it counted: closed when it is closed both ways (or at
     * once) and no call uses it.
     */
    private static final class Descriptor {
        private int fd;
        private int users;
        private boolean reading = true;
        private boolean writing = true;

        Descriptor(int fd) {
            this.fd = fd;
        }

        /** The descriptor for one call, or -1 once closed. */
        synchronized int acquire() {
            if (fd < 0 || (!reading && !writing)) {
                return -1;
            }
            users++;
            return fd;
        }

        synchronized void release() {
            users--;
            closeIfDone();
        }

        synchronized void closeReading() {
            reading = false;
            closeIfDone();
        }

        synchronized void closeWriting() {
            if (writing && fd >= 0) {
                AuthorizationNatives.shutdown(fd, false);
            }
            writing = false;
            closeIfDone();
        }

        /** Closes it both ways; wake: a read or a wait blocked on it returns at once. */
        synchronized void close(boolean wake) {
            if (wake && fd >= 0 && (reading || writing)) {
                AuthorizationNatives.shutdown(fd, true);
            }
            reading = false;
            writing = false;
            closeIfDone();
        }

        private void closeIfDone() {
            if (fd >= 0 && !reading && !writing && users == 0) {
                AuthorizationNatives.close(fd);
                fd = -1;
            }
        }
    }
}
