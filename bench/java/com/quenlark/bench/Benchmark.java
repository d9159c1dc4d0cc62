// SPDX-License-Identifier: Apache-2.0
// What every benchmark gives the entry point: its name and a run that prints its tables.
package com.quenlark.bench;

/** One benchmark: builds its tables, measures and prints them. */
interface Benchmark {
    /** The word that selects it on the command line. */
    String name();

    void run() throws Exception;
}
