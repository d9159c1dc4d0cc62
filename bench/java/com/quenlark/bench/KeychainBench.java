// SPDX-License-Identifier: Apache-2.0
// Generic-password look-ups and searches through the natives against libsecret from C and
// secret-tool runs, in a private Secret Service (so that no user's keyring is touched) holding
// 10,000 items, and in the scale mode at 100, 1,000 and 10,000 items.
package com.quenlark.bench;

import com.quenlark.quintaver.GenericPassword;
import com.quenlark.quintaver.Keychain;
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
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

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
    /** The services of the items a search finds several of: bench.results.10 holds 10 items... */
    private static final String RESULTS = "bench.results.";
    private static final int[] RESULT_COUNTS = {10, 100};
    private static final int ITEMS = 10_000;
    private static final int[] SCALE_ITEMS = {100, 1_000, 10_000};
    /** Batches of each contender, timed in turn. */
    private static final int SAMPLES = 31;

    private final MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();
    private final KeychainItem item = new KeychainItem();
    private int filled;
    /** The items the benchmark stores itself beside the filling. */
    private int own = 2;
    /** Per keyring size: the native's search and the service's own SearchItems, median ns. */
    private final Map<Integer, double[]> searchCosts = new TreeMap<>();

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
        storeResults();
        grow(ITEMS);
        searchTable(ITEMS);
        resultsTable(ITEMS);
        lookUpTable(ITEMS, true);
        storeTable(ITEMS);
    }

    /** The scale mode: the search and the look-up at each size, side by side with the tools. */
    @Override
    public void scale() throws Exception {
        if (!inSession(List.of("--scale", name()))) {
            return;
        }
        store();
        for (int items : SCALE_ITEMS) {
            if (items == SCALE_ITEMS[SCALE_ITEMS.length - 1]) {
                storeResults();
            }
            grow(items);
            searchTable(items);
            lookUpTable(items, false);
        }
        resultsTable(SCALE_ITEMS[SCALE_ITEMS.length - 1]);
        System.out.println();
        System.out.println("== the search by service finding one item, by keyring size: ms, median (least)");
        System.out.println("   (the native asks the service one SearchItems and two property reads of the found item;"
                + " what is left is the library's own)");
        for (var size : searchCosts.entrySet()) {
            double[] c = size.getValue();
            System.out.printf("  %,7d items: native %s, SearchItems alone %s, a property read %s,"
                    + " the library's own %s%n", size.getKey(), millis(c[0], c[3]), millis(c[1], c[4]),
                    millis(c[2], c[5]), millis(c[0] - c[1] - 2 * c[2], c[3] - c[4] - 2 * c[5]));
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

    private static String millis(double median, double least) {
        return String.format("%.2f (%.2f)", median / 1e6, least / 1e6);
    }

    // The items of the searches that find several: RESULT_COUNTS of one service each.
    private void storeResults() {
        for (int count : RESULT_COUNTS) {
            KeychainFloor.fillService(RESULTS + count, count);
            own += count;
        }
    }

    // Fills the keyring up to the number of items.
    private void grow(int items) {
        int wanted = items - own;
        if (wanted > filled) {
            KeychainFloor.fill(FILL, filled, wanted - filled);
            filled = wanted;
        }
    }

    private void searchTable(int items) throws Exception {
        Harness.Op find = searchAll(SERVICE, 1);
        // Interleaved: the service's load (and the machine's) falls on every contender alike.
        String ours = "libQuintaver SecKeychainSearchCreateFromAttributes + CopyNext";
        String tool = "one secret-tool search process";
        Harness.Table table = Harness.table(String.format(
                "search generic passwords by service, one found among %,d items: ns per call", items))
                .interleaved().samples(SAMPLES)
                .add(ours, find)
                .add("C: the same platform calls", calls -> KeychainFloor.platformSearchLoop(SERVICE, calls))
                .add(tool, processes("secret-tool", "search", "service", SERVICE))
                .note("the search asks the service's own search for the service, reads the found item's"
                        + " attributes and checks it is still there when handed out; secret-tool also reads"
                        + " every property and fetches the secret");
        table.note(String.format("the native over secret-tool: %.2f (goal: at most 1.5)",
                        table.median(ours) / table.median(tool)))
                .print();

        // The same search against what the service charges for it, apart from secret-tool's runs,
        // whose connections keep the service busy after them.
        String alone = "C: the service's own SearchItems call alone";
        String read = "C: one property read of the found item alone";
        Harness.Table split = Harness.table(String.format(
                "the same search against the service's part of it, %,d items: ns per call", items))
                .interleaved().samples(SAMPLES)
                .add(ours, find)
                .add(alone, calls -> KeychainFloor.serviceSearchLoop(SERVICE, calls))
                .add(read, calls -> KeychainFloor.servicePropertyLoop(SERVICE, calls));
        double[] costs = {split.median(ours), split.median(alone), split.median(read), split.minimum(ours),
                split.minimum(alone), split.minimum(read)};
        searchCosts.put(items, costs);
        split.note("the native asks the service one SearchItems and two property reads; the library's own: "
                        + millis(costs[0] - costs[1] - 2 * costs[2], costs[3] - costs[4] - 2 * costs[5])
                        + " ms, median (least)")
                .print();
    }

    // Searches by service that find 10 and 100 items among the keyring's, every item copied out:
    // the search's cost against what it finds.
    private void resultsTable(int items) throws Exception {
        Harness.Table table = Harness.table(String.format(
                "search generic passwords by service finding several among %,d items, every item copied out:"
                        + " ns per call", items))
                .interleaved().samples(SAMPLES);
        table.add("libQuintaver, 1 found", searchAll(SERVICE, 1));
        for (int count : RESULT_COUNTS) {
            table.add("libQuintaver, " + count + " found", searchAll(RESULTS + count, count));
        }
        for (int count : RESULT_COUNTS) {
            String service = RESULTS + count;
            table.add("C: the service's own SearchItems alone, " + count + " found",
                    calls -> KeychainFloor.serviceSearchLoop(service, calls));
        }
        for (int count : RESULT_COUNTS) {
            String service = RESULTS + count;
            table.add("one secret-tool search --all process, " + count + " found",
                    processes("secret-tool", "search", "--all", "service", service));
        }
        String largest = "libQuintaver, " + RESULT_COUNTS[RESULT_COUNTS.length - 1] + " found";
        table.note(String.format("per item found beyond the first: %.2f ms (from 1 to %d found)",
                        (table.median(largest) - table.median("libQuintaver, 1 found"))
                                / (RESULT_COUNTS[RESULT_COUNTS.length - 1] - 1) / 1e6,
                        RESULT_COUNTS[RESULT_COUNTS.length - 1]))
                .print();
    }

    // A search by service whose every item is copied out and released; it must find `expected`.
    private Harness.Op searchAll(String service, int expected) {
        KeychainAttribute[] byService = {KeychainAttribute.text("svce", service)};
        SecReference search = new SecReference();
        KeychainItem found = new KeychainItem();
        return () -> {
            if (sec.SecKeychainSearchCreateFromAttributes(0, MacOSXNativeSecurityRoutines.kSecGenericPasswordItemClass,
                    byService, search) != 0) {
                throw new IllegalStateException("the native's search failed");
            }
            int count = 0;
            while (sec.SecKeychainSearchCopyNext(search, found) == 0) {
                sec.SecKeyChainItemRefRelease(found.secKeychainItemRef);
                count++;
            }
            sec.SecKeyChainItemRefRelease(search.ref);
            if (count != expected) {
                throw new IllegalStateException("the native's search found " + count + " of " + expected);
            }
        };
    }

    private void lookUpTable(int items, boolean full) throws Exception {
        Harness.Op lookUp = () -> {
            if (sec.SecKeychainFindGenericPassword(0, SERVICE, ACCOUNT, item) != 0) {
                throw new IllegalStateException("the native found no password");
            }
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        };
        Harness.Op trusted = () -> {
            int status = sec.SecKeychainFindGenericPassword(0, "trusted." + SERVICE, ACCOUNT, item);
            if (status != 0) {
                throw new IllegalStateException("the native found no password of the trusted item: status " + status);
            }
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        };
        GenericPassword trustedKey = new GenericPassword("trusted." + SERVICE, ACCOUNT);
        Harness.Op javaApi = () -> {
            byte[] secret = Keychain.findSecret(trustedKey).orElseThrow(
                    () -> new IllegalStateException("the Java API found no password"));
            Arrays.fill(secret, (byte) 0);
        };
        Harness.Table table = Harness.table(String.format(
                "look up a generic password by service and account in gnome-keyring, %,d items: ns per call", items))
                .interleaved().samples(SAMPLES)
                .add("libQuintaver SecKeychainFindGenericPassword", lookUp);
        if (full) {
            table.add("libQuintaver, the item trusting this JVM (SHA-256 check)", trusted)
                    .add("Java API Keychain.findSecret, the item trusting this JVM", javaApi)
                    .add("C: SecKeychainFindGenericPassword (the platform call)",
                            calls -> KeychainFloor.platformLoop(SERVICE, ACCOUNT, calls));
        }
        table.add("C: libsecret secret_password_lookup_sync",
                calls -> KeychainFloor.libsecretLoop(SERVICE, ACCOUNT, calls));
        if (full) {
            table.add("one secret-tool lookup process",
                    processes("secret-tool", "lookup", "service", SERVICE, "username", ACCOUNT));
        }
        table.note("the native and the platform call search the service, read the found item's properties"
                        + " (its access) and fetch the secret: libsecret's two round trips and one more")
                .print();
    }

    // Storing a password where one is stored already: the Java API (its item found, its password
    // replaced) against libsecret's store, which replaces the item of the same attributes.
    private void storeTable(int items) throws Exception {
        GenericPassword key = new GenericPassword("stored." + SERVICE, ACCOUNT);
        char[] password = "bench-password".toCharArray();
        Keychain.store(key, password); // the first store adds the item
        String libsecret = "c-stored." + SERVICE;
        Harness.Table table = Harness.table(String.format(
                "store (replace) a generic password in gnome-keyring, %,d items: ns per call", items))
                .interleaved().samples(SAMPLES)
                .add("Java API Keychain.store (found, password replaced)", () -> Keychain.store(key, password))
                .add("C: libsecret secret_password_store_sync", calls -> KeychainFloor.libsecretStoreLoop(libsecret, ACCOUNT, calls));
        table.note(String.format("Keychain.store / secret_password_store_sync: %.2f (goal: at most 1.5)",
                table.median("Java API Keychain.store (found, password replaced)")
                        / table.median("C: libsecret secret_password_store_sync")));
        table.print();
    }

    // A contender that runs the command to its end once per call.
    private static Harness.Loop processes(String... command) {
        return calls -> {
            long start = System.nanoTime();
            for (int i = 0; i < calls; i++) {
                run(command);
            }
            return System.nanoTime() - start;
        };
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
