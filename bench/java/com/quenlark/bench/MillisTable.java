// SPDX-License-Identifier: Apache-2.0
// A table of whole operations timed one sample at a time (mounts, ejects, program runs): the
// median milliseconds of each contender and its ratio to the fastest.
package com.quenlark.bench;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** Samples in milliseconds per contender, in the order the contenders were named. */
final class MillisTable {
    private final String title;
    private final Map<String, List<Double>> samples = new LinkedHashMap<>();
    private final List<String> notes = new ArrayList<>();

    MillisTable(String title, String... contenders) {
        this.title = title;
        for (String contender : contenders) {
            samples.put(contender, new ArrayList<>());
        }
    }

    /** Adds one sample of nanoseconds to a contender named at the start. */
    void add(String contender, long nanos) {
        List<Double> list = samples.get(contender);
        if (list == null) {
            throw new IllegalArgumentException("no contender " + contender);
        }
        list.add(nanos / 1e6);
    }

    MillisTable note(String line) {
        notes.add(line);
        return this;
    }

    static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        int n = sorted.size();
        return n % 2 == 1 ? sorted.get(n / 2) : (sorted.get(n / 2 - 1) + sorted.get(n / 2)) / 2;
    }

    void print() {
        Map<String, Double> medians = new LinkedHashMap<>();
        samples.forEach((name, values) -> {
            if (!values.isEmpty()) {
                medians.put(name, median(values));
            }
        });
        double fastest = medians.values().stream().mapToDouble(Double::doubleValue).min().orElse(1);
        int width = Math.max(24, samples.keySet().stream().mapToInt(String::length).max().orElse(0));
        int count = samples.values().stream().mapToInt(List::size).max().orElse(0);
        System.out.println();
        System.out.println("== " + title + " (" + count + " samples)");
        System.out.printf("  %-" + width + "s %12s %9s %9s %9s%n", "contender", "median ms", "x fastest",
                "min ms", "max ms");
        medians.forEach((name, median) -> {
            List<Double> values = samples.get(name);
            System.out.printf("  %-" + width + "s %12.2f %9.2f %9.2f %9.2f%n", name, median, median / fastest,
                    Collections.min(values), Collections.max(values));
        });
        notes.forEach(line -> System.out.println("  " + line));
    }
}
