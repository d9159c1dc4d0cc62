// SPDX-License-Identifier: Apache-2.0
// The Carbon event loop native in a child JVM: it holds its thread without using the processor,
// and System.exit from another thread and SIGTERM still end the process as the JVM ends it.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.ChildJvm;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * Nothing on the Java side ends the loop, so only the end of the JVM does: each case runs the
 * loop on a non-daemon thread of a child JVM and ends that JVM while the loop waits.
 */
class CarbonEventLoopTest {
    static final int SIGTERM_STATUS = 128 + 15;

    @Test
    void systemExitFromAnotherThreadEndsTheProcessWhileTheLoopRuns() throws Exception {
        ChildJvm.Result result = ChildJvm.run(Child.class, "exit");
        assertEquals(Child.EXIT_STATUS, result.exitCode(), result.output());
        assertTrue(result.output().contains("idle"), result.output());
        assertTrue(result.output().contains("hook"), "shutdown hooks ran\n" + result.output());
        assertFalse(result.output().contains("returned"), result.output());
    }

    @Test
    void sigtermEndsTheProcessWhileTheLoopRuns() throws Exception {
        Process child = ChildJvm.builder(Child.class, "wait").start();
        child.getOutputStream().close();
        BufferedReader lines = new BufferedReader(
                new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8));
        StringBuilder output = new StringBuilder();
        try {
            for (String line; (line = lines.readLine()) != null;) {
                output.append(line).append('\n');
                if (line.equals("idle")) break;
            }
            assertTrue(output.toString().contains("idle"), output.toString());
            // SIGTERM, through the handle: Process.destroy would also close our end of its output.
            assertTrue(child.toHandle().destroy(), "no SIGTERM sent");
            assertTrue(child.waitFor(30, TimeUnit.SECONDS), "the JVM outlived SIGTERM\n" + output);
            for (String line; (line = lines.readLine()) != null;) {
                output.append(line).append('\n');
            }
        } finally {
            child.destroyForcibly();
        }
        ChildJvm.assertNoJniWarnings(output.toString());
        assertEquals(SIGTERM_STATUS, child.exitValue(), output.toString());
        assertTrue(output.toString().contains("hook"), "shutdown hooks ran\n" + output);
        assertFalse(output.toString().contains("returned"), output.toString());
    }

    /**
     * Child JVM: runs the loop on a non-daemon thread, checks that the loop holds it for 300 ms
     * without using the processor, prints "idle", then ends with {@code System.exit} from
     * another thread ("exit") or waits for a signal ("wait").
     */
    public static final class Child {
        static final int EXIT_STATUS = 7;
        // Waiting may cost a few scheduler ticks; a busy loop costs the whole 300 ms.
        static final long MOST_CPU_NANOS = TimeUnit.MILLISECONDS.toNanos(30);

        public static void main(String[] args) throws Exception {
            Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("hook")));
            Thread loop = new Thread(() -> {
                new MacOSXNativeAliasManagerRoutines().runCarbonEventLoop();
                System.out.println("returned");
            }, "carbon-loop");
            loop.start();

            ThreadMXBean threads = ManagementFactory.getThreadMXBean();
            Thread.sleep(200); // into the native wait
            long before = threads.getThreadCpuTime(loop.getId());
            Thread.sleep(300);
            long used = threads.getThreadCpuTime(loop.getId()) - before;
            if (!loop.isAlive() || before < 0 || used > MOST_CPU_NANOS) {
                System.out.println("loop alive " + loop.isAlive() + ", cpu time " + before
                        + " ns, then " + used + " ns more in 300 ms");
                System.exit(1);
            }
            System.out.println("idle");
            System.out.flush();

            if (args[0].equals("exit")) {
                Thread exiter = new Thread(() -> System.exit(EXIT_STATUS), "exiter");
                exiter.start();
            }
            loop.join();
        }
    }
}
