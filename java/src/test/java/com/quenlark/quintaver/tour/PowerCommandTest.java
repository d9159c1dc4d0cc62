// SPDX-License-Identifier: Apache-2.0
// The tour's power command against the mock logind: one tour listening with --refuse, another
// making a sleep request that it refuses.
package com.quenlark.quintaver.tour;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.WatchedProcess;
import org.junit.jupiter.api.Test;

/** quintaver power --refuse, and quintaver power sleep saying who refused. */
class PowerCommandTest {
    @Test
    void aListeningTourRefusesTheSleepRequestOfAnother() throws Exception {
        String missing = System.getenv("QUINTAVER_MOCK_LOGIND_MISSING");
        assumeTrue(missing == null, "no mock logind: missing " + missing);
        assumeTrue(System.getenv("QUINTAVER_MOCK_LOGIND") != null,
                "no private system bus (the suite runs through tests/support/with-mock-logind)");
        String quintaver = ChildJvm.binDirectory() + "/quintaver";
        try (WatchedProcess listening =
                new WatchedProcess(new ProcessBuilder(quintaver, "power", "--refuse"))) {
            listening.await(0, l -> l.startsWith("Listening for sleep and wake"));
            Command.Result request = Command.run(quintaver, "power", "sleep", "--timeout", "10000");
            assertEquals(1, request.status(), request.output());
            assertTrue(request.output().contains("refused by pid " + listening.process().pid()),
                    request.output());
            assertTrue(request.output().contains("the system will not sleep"), request.output());
            int query = listening.await(0, l -> l.endsWith("can the system sleep? -> refused"));
            listening.await(query, l -> l.endsWith("the system will not sleep"));
        }
    }
}
