// SPDX-License-Identifier: Apache-2.0
// Test support: an assumption about the machine that skips a test where it does not hold,
// and fails it under CI, whose machine is set up to have everything the tests need.
package com.quenlark.testsupport;

import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

/**
 * Skips a test, saying what is missing, when the machine lacks what it needs; when the
 * environment variable CI is "true" the test fails instead, so a set-up that lost something
 * cannot pass on tests that never ran.
 */
public final class Assume {
    private Assume() {}

    /**
     * Goes on when the condition holds; otherwise skips (fails under CI) with "missing: ...".
     *
     * @param condition what the test needs, found
     * @param missing what is missing when it is not, as "a file system with inode flags"
     */
    public static void present(boolean condition, String missing) {
        if (condition) {
            return;
        }
        if ("true".equals(System.getenv("CI"))) {
            fail("CI has no " + missing);
        }
        assumeTrue(false, "missing: " + missing);
    }
}
