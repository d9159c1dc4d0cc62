// SPDX-License-Identifier: Apache-2.0
// The measuring harness: warm-up, batched timing, medians per call and side-by-side tables.
package com.quenlark.bench;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Measures contenders side by side: each is warmed up, then timed in batches sized to take a
 * few milliseconds; the figure is the median time per call over the batches. Machines are
 * shared and noisy, so medians and ratios are what to quote. A table whose figures are
 * subtracted from one another (a split of one call into its parts) is measured interleaved:
 * every contender warmed up first, then one batch of each in turn, so that a change of load
 * on the machine falls on all of them alike.
 */
public final class Harness {
    /** One call of a contender. */
    @FunctionalInterface
    public interface Op {
        void call() throws Exception;
    }

    /** A contender that times its own loop of {@code calls} calls and returns the nanoseconds. */
    @FunctionalInterface
    public interface Loop {
        long nanosFor(int calls) throws Exception;
    }

    private static final int BATCHES = 21;
    /** Batches of an interleaved table: each of its contenders is timed this many times. */
    private static final int INTERLEAVED_BATCHES = 101;
    private static final long BATCH_NANOS = 10_000_000L;
    private static final long WARMUP_NANOS = 400_000_000L;

    /** Java code keeps results alive through this field so the JIT cannot drop the calls. */
    public static volatile long sink;

    /** A table of contenders measured in one run. */
    public static final class Table {
        private final String title;
        private final List<String> names = new ArrayList<>();
        private final List<Double> medians = new ArrayList<>();
        private final List<Double> minimums = new ArrayList<>();
        private final List<String> notes = new ArrayList<>();
        private final List<Loop> waiting = new ArrayList<>();
        private int batches = BATCHES;
        private boolean interleaved;

        Table(String title) {
            this.title = title;
        }

        /**
         * Times the contenders added from now on together, one batch of each in turn, when a
         * figure is first asked for.
         */
        public Table interleaved() {
            interleaved = true;
            batches = INTERLEAVED_BATCHES;
            return this;
        }

        /** Times each contender added from now on in this many batches (odd; 21 unless set). */
        public Table samples(int count) {
            if (count < 1 || count % 2 == 0) {
                throw new IllegalArgumentException("an odd number of batches, not " + count);
            }
            batches = count;
            return this;
        }

        /** Times a contender given as one call. */
        public Table add(String name, Op op) throws Exception {
            return add(name, calls -> {
                long start = System.nanoTime();
                for (int i = 0; i < calls; i++) {
                    op.call();
                }
                return System.nanoTime() - start;
            });
        }

        /** Times a contender that runs its own loop (a native floor, a whole walk). */
        public Table add(String name, Loop loop) throws Exception {
            names.add(name);
            if (interleaved) {
                waiting.add(loop);
                return this;
            }
            double[] perCall = measure(loop, batches);
            medians.add(perCall[perCall.length / 2]);
            minimums.add(perCall[0]);
            return this;
        }

        /** A line printed under the table. */
        public Table note(String text) {
            notes.add(text);
            return this;
        }

        /** The median ns per call of the contender added under that name. */
        public double median(String name) {
            measureWaiting();
            return medians.get(indexOf(name));
        }

        /**
         * The least ns per call of the contender added under that name, over its batches: its
         * cost with the least interference from the rest of the machine.
         */
        public double minimum(String name) {
            measureWaiting();
            return minimums.get(indexOf(name));
        }

        private int indexOf(String name) {
            int index = names.indexOf(name);
            if (index < 0) {
                throw new IllegalArgumentException("no contender " + name + " in " + title);
            }
            return index;
        }

        // Times the contenders of an interleaved table; a contender's failure ends the table
        // (unchecked, as figures and printing are asked for where nothing else is thrown).
        private void measureWaiting() {
            if (waiting.isEmpty()) {
                return;
            }
            try {
                measureInterleaved();
            } catch (RuntimeException e) {
                throw e;
            } catch (Exception e) {
                throw new IllegalStateException(title + ": " + e.getMessage(), e);
            }
        }

        private void measureInterleaved() throws Exception {
            int[] calls = new int[waiting.size()];
            for (int i = 0; i < calls.length; i++) {
                calls[i] = warmUp(waiting.get(i));
            }
            double[][] perCall = new double[waiting.size()][batches];
            for (int b = 0; b < batches; b++) {
                for (int i = 0; i < calls.length; i++) {
                    perCall[i][b] = (double) waiting.get(i).nanosFor(calls[i]) / calls[i];
                }
            }
            for (double[] one : perCall) {
                Arrays.sort(one);
                medians.add(one[one.length / 2]);
                minimums.add(one[0]);
            }
            waiting.clear();
        }

        /**
         * Prints the table: ns per call and the ratio to the fastest contender; an interleaved
         * table also gives each contender's least ns per call.
         */
        public void print() {
            measureWaiting();
            double fastest = medians.stream().mapToDouble(Double::doubleValue).min().orElse(1);
            int width = Math.max(24, names.stream().mapToInt(String::length).max().orElse(0));
            System.out.println();
            System.out.println("== " + title);
            System.out.printf("  %-" + width + "s %14s %9s%s%n", "contender", "median ns/op", "x fastest",
                    interleaved ? String.format(" %13s", "least ns/op") : "");
            for (int i = 0; i < names.size(); i++) {
                System.out.printf("  %-" + width + "s %14.1f %9.2f%s%n", names.get(i), medians.get(i),
                        medians.get(i) / fastest,
                        interleaved ? String.format(" %13.1f", minimums.get(i)) : "");
            }
            for (String line : notes) {
                System.out.println("  " + line);
            }
        }
    }

    private Harness() {}

    public static Table table(String title) {
        return new Table(title);
    }

    // Runs the loop for the warm-up time, its batch growing until one takes BATCH_NANOS; the
    // calls a batch then makes.
    private static int warmUp(Loop loop) throws Exception {
        int calls = 1;
        long warmupEnd = System.nanoTime() + WARMUP_NANOS;
        while (System.nanoTime() < warmupEnd) {
            long took = loop.nanosFor(calls);
            if (took < BATCH_NANOS && calls < (1 << 28)) {
                calls *= 2;
            }
        }
        return calls;
    }

    // The ns per call of each batch, sorted.
    private static double[] measure(Loop loop, int batches) throws Exception {
        int calls = warmUp(loop);
        double[] perCall = new double[batches];
        for (int b = 0; b < batches; b++) {
            perCall[b] = (double) loop.nanosFor(calls) / calls;
        }
        Arrays.sort(perCall);
        return perCall;
    }
}
