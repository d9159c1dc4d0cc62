// SPDX-License-Identifier: Apache-2.0
// What a benchmark with a scale mode gives the entry point: its measurement at growing sizes.
package com.quenlark.bench;

/**
 * A benchmark that also runs at growing sizes ({@code quintaver-bench --scale [NAME...]}),
 * printing each size's table side by side with what the size costs other tools.
 */
interface ScaleBenchmark extends Benchmark {
    void scale() throws Exception;
}
