// Generic-password look-ups and searches through the natives against libsecret from C and
// secret-tool runs, in a private Secret Service (so that no user's keyring is touched) holding
// 10,000 items, and in the scale mode at 100, 1,000 and 10,000 items.
package com.quenlark.bench;

import com.quenlark.util.macos.macosx.KeychainAttribute;
import com.quenlark.util.macos.macosx.KeychainItem;
import com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines;
import com.quenlark.util.macos.macosx.SecReference;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code SecKeychainFindGenericPassword} through the native against libsecret's
 * {@code secret_password_lookup_sync} in C and one {@code secret-tool lookup} process, and a
 * search by service ({@code SecKeychainSearchCreateFromAttributes} and its first item) against
 * one {@code secret-tool search} process, with the platform calls from C beside them; the
 * keyring holds 10,000 items. {@link #scale} times the search and the look-up at 100, 1,000 and
 * 10,000 items. Outside a private session (tests/support/secret-service-session) the benchmark
 * runs itself again inside one, in a child JVM.
 */
final class KeychainBench implements ScaleBenchmark {
    private static final String SERVICE = "bench.example";
    private static final String ACCOUNT = "bench";
    /** The services of the items the keyring is filled with: bench.fill.0, bench.fill.1... */
    private static final String FILL = "bench.fill.";
    /** The items the benchmark stores itself beside the filling. */
    private static final int OWN_ITEMS = 2;
    private static final int ITEMS = 10_000;
    private static final int[] SCALE_ITEMS = {100, 1_000, 10_000};
    /** Batches of each contender, timed in turn. */
    private static final int SAMPLES = 31;

    private final MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();
    private final KeychainItem item = new KeychainItem();
    private int filled;

    @Override
    public String name() {
        return "keychain";
    }

    @Override
    public void run() throws Exception {
        if (!inSession(List.of(name()))) {
            return;
        }
        store();
        grow(ITEMS);
        searchTable(ITEMS);
        lookUpTable(ITEMS, true);
    }

    /** The scale mode: the search and the look-up at each size, side by side with the tools. */
    @Override
    public void scale() throws Exception {
        if (!inSession(List.of("--scale", name()))) {
            return;
        }
        store();
        for (int items : SCALE_ITEMS) {
            grow(items);
            searchTable(items);
            lookUpTable(items, false);
        }
    }

    // Whether this JVM runs beside a private Secret Service; if not, runs the benchmark again
    // inside one (or says why it cannot) and gives false.
    private boolean inSession(List<String> arguments) throws Exception {
        if (System.getenv("QUINTAVER_KEYRING_PID") == null) {
            String session = System.getProperty("quintaver.secretServiceSession");
            if (session == null || System.getenv("QUINTAVER_SECRET_SERVICE_MISSING") != null) {
                System.out.println("keychain: skipped, needs tests/support/secret-service-session");
                return false;
            }
            List<String> command = new ArrayList<>(List.of(session, System.getProperty("java.home") + "/bin/java",
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-Dquintaver.bindir=" + System.getProperty("quintaver.bindir"),
                    "-cp", System.getProperty("java.class.path"), Bench.class.getName()));
            command.addAll(arguments);
            new ProcessBuilder(command).inheritIO().start().waitFor();
            return false;
        }
        String missing = System.getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        if (missing != null) {
            System.out.println("keychain: skipped, " + missing);
            return false;
        }
        return true;
    }

    // The two items looked up and searched for.
    private void store() throws Exception {
        // Stored by another program: one ACL trusting every application.
        run("sh", "-c", "printf bench-password | secret-tool store --label=bench service " + SERVICE
                + " username " + ACCOUNT);
        // Stored through the keychain tool (the password on its standard input), trusting this
        // Java program by its SHA-256: the code source of its main class, Bench.
        Path source = Path.of(Bench.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        String self = (Files.isDirectory(source)
                ? source.resolve(Bench.class.getName().replace('.', '/') + ".class") : source).toRealPath().toString();
        runWithInput("bench-password\n", System.getProperty("quintaver.bindir") + "/quintaver-keychain", "add",
                "-s", "trusted." + SERVICE, "-a", ACCOUNT, "--trust", self);
    }

    // Fills the keyring up to the number of items.
    private void grow(int items) {
        int wanted = items - OWN_ITEMS;
        if (wanted > filled) {
            KeychainFloor.fill(FILL, filled, wanted - filled);
            filled = wanted;
        }
    }

    private void searchTable(int items) throws Exception {
        KeychainAttribute[] byService = {KeychainAttribute.text("svce", SERVICE)};
        SecReference search = new SecReference();
        Harness.Op find = () -> {
            if (sec.SecKeychainSearchCreateFromAttributes(0, MacOSXNativeSecurityRoutines.kSecGenericPasswordItemClass,
                    byService, search) != 0) {
                throw new IllegalStateException("the native's search failed");
            }
            if (sec.SecKeychainSearchCopyNext(search, item) != 0) {
                throw new IllegalStateException("the native's search found nothing");
            }
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
            sec.SecKeyChainItemRefRelease(search.ref);
        };
        // Interleaved: the service's load (and the machine's) falls on every contender alike.
        Harness.table(String.format("search generic passwords by service, one found among %,d items: ns per call", items))
                .interleaved().samples(SAMPLES)
                .add("libQuintaver SecKeychainSearchCreateFromAttributes + CopyNext", find)
                .add("C: the same platform calls", calls -> KeychainFloor.platformSearchLoop(SERVICE, calls))
                .add("one secret-tool search process", calls -> {
                    long start = System.nanoTime();
                    for (int i = 0; i < calls; i++) {
                        run("secret-tool", "search", "service", SERVICE);
                    }
                    return System.nanoTime() - start;
                })
                .note("the search asks the service's own search for the service and reads the found items'"
                        + " properties at once; secret-tool also fetches the secret")
                .print();
    }

    private void lookUpTable(int items, boolean full) throws Exception {
        Harness.Op lookUp = () -> {
            if (sec.SecKeychainFindGenericPassword(0, SERVICE, ACCOUNT, item) != 0) {
                throw new IllegalStateException("the native found no password");
            }
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        };
        Harness.Op trusted = () -> {
            if (sec.SecKeychainFindGenericPassword(0, "trusted." + SERVICE, ACCOUNT, item) != 0) {
                throw new IllegalStateException("the native found no password");
            }
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        };
        Harness.Table table = Harness.table(String.format(
                "look up a generic password by service and account in gnome-keyring, %,d items: ns per call", items))
                .interleaved().samples(SAMPLES)
                .add("libQuintaver SecKeychainFindGenericPassword", lookUp);
        if (full) {
            table.add("libQuintaver, the item trusting this JVM (SHA-256 check)", trusted)
                    .add("C: SecKeychainFindGenericPassword (the platform call)",
                            calls -> KeychainFloor.platformLoop(SERVICE, ACCOUNT, calls));
        }
        table.add("C: libsecret secret_password_lookup_sync",
                calls -> KeychainFloor.libsecretLoop(SERVICE, ACCOUNT, calls));
        if (full) {
            table.add("one secret-tool lookup process", calls -> {
                long start = System.nanoTime();
                for (int i = 0; i < calls; i++) {
                    run("secret-tool", "lookup", "service", SERVICE, "username", ACCOUNT);
                }
                return System.nanoTime() - start;
            });
        }
        table.note("the native and the platform call search the service, read the found item's properties"
                        + " (its access) and fetch the secret: libsecret's two round trips and one more")
                .print();
    }

    private static String run(String... command) throws IOException, InterruptedException {
        return runWithInput("", command);
    }

    private static String runWithInput(String input, String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(List.of(command)).redirectErrorStream(true).start();
        try (OutputStream stdin = p.getOutputStream()) {
            stdin.write(input.getBytes(StandardCharsets.UTF_8));
        }
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (p.waitFor() != 0) {
            throw new IOException(String.join(" ", command) + ": " + out);
        }
        return out;
    }
}
