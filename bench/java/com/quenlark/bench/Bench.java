// SPDX-License-Identifier: Apache-2.0
// The benchmark program's entry: the list of benchmarks and the choice of them by name, and
// the scale mode (--scale) with the benchmarks that run at growing sizes.
package com.quenlark.bench;

import java.util.ArrayList;
import java.util.List;

/**
 * Runs the named benchmarks, or all of them: {@code quintaver-bench [NAME...]}; with
 * {@code --scale}, the scale mode of the named ones that have it, or of all of them.
 */
public final class Bench {
    static final List<Benchmark> BENCHMARKS = List.of(new IdentityAndStatBench(),
            new FileSystemBench(), new DiskEventsBench(), new RegistryBench(), new AliasBench(),
            new PowerBench(), new AuthorizationBench(), new KeychainBench(), new StatusBench());

    /**
     * The benchmarks with a scale mode: the alias search at 10,000, 100,000 and 1,000,000
     * files; the keychain's search and look-up at 100, 1,000 and 10,000 items.
     */
    static final List<ScaleBenchmark> SCALED = List.of(new AliasBench(), new KeychainBench());

    private Bench() {}

    public static void main(String[] args) throws Exception {
        List<String> wanted = new ArrayList<>(List.of(args));
        boolean scale = wanted.remove("--scale");
        List<? extends Benchmark> offered = scale ? SCALED : BENCHMARKS;
        int ran = 0;
        for (Benchmark benchmark : offered) {
            if (wanted.isEmpty() || wanted.contains(benchmark.name())) {
                if (scale) {
                    ((ScaleBenchmark) benchmark).scale();
                } else {
                    benchmark.run();
                }
                ran++;
            }
        }
        if (ran == 0) {
            System.err.print("quintaver-bench: no benchmark" + (scale ? " with a scale mode" : "")
                    + " named " + wanted + "; there are:");
            offered.forEach(b -> System.err.print(" " + b.name()));
            System.err.println();
            System.exit(2);
        }
    }
}
