// Generic-password look-ups through the native against libsecret from C and a secret-tool run,
// in a private Secret Service so that no user's keyring is touched.
package com.quenlark.bench;

import com.quenlark.util.macos.macosx.KeychainItem;
import com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * {@code SecKeychainFindGenericPassword} through the native against libsecret's
 * {@code secret_password_lookup_sync} in C and one {@code secret-tool lookup} process, with the
 * platform call from C beside them. Outside a private session (tests/support/secret-service-session)
 * the benchmark runs itself again inside one, in a child JVM.
 */
final class KeychainBench implements Benchmark {
    private static final String SERVICE = "bench.example";
    private static final String ACCOUNT = "bench";

    @Override
    public String name() {
        return "keychain";
    }

    @Override
    public void run() throws Exception {
        if (System.getenv("QUINTAVER_KEYRING_PID") == null) {
            String session = System.getProperty("quintaver.secretServiceSession");
            if (session == null || System.getenv("QUINTAVER_SECRET_SERVICE_MISSING") != null) {
                System.out.println("keychain: skipped, needs tests/support/secret-service-session");
                return;
            }
            new ProcessBuilder(session, System.getProperty("java.home") + "/bin/java",
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-Dquintaver.bindir=" + System.getProperty("quintaver.bindir"),
                    "-cp", System.getProperty("java.class.path"), Bench.class.getName(), name())
                    .inheritIO().start().waitFor();
            return;
        }
        String missing = System.getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        if (missing != null) {
            System.out.println("keychain: skipped, " + missing);
            return;
        }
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

        MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();
        KeychainItem item = new KeychainItem();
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
        Harness.table("look up a generic password by service and account in gnome-keyring: ns per call")
                .add("libQuintaver SecKeychainFindGenericPassword", lookUp)
                .add("libQuintaver, the item trusting this JVM (SHA-256 check)", trusted)
                .add("C: SecKeychainFindGenericPassword (the platform call)",
                        calls -> KeychainFloor.platformLoop(SERVICE, ACCOUNT, calls))
                .add("C: libsecret secret_password_lookup_sync",
                        calls -> KeychainFloor.libsecretLoop(SERVICE, ACCOUNT, calls))
                .add("one secret-tool lookup process", calls -> {
                    long start = System.nanoTime();
                    for (int i = 0; i < calls; i++) {
                        run("secret-tool", "lookup", "service", SERVICE, "username", ACCOUNT);
                    }
                    return System.nanoTime() - start;
                })
                .note("the native and the platform call search the service, read the item's access and"
                        + " fetch the secret over an encrypted session: three round trips to libsecret's one")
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
