// SPDX-License-Identifier: Apache-2.0
// The Java API's keychain passwords in a private Secret Service (java/CMakeLists.txt runs this
// suite under tests/support/secret-service-session, once per provider): stored, replaced, found
// and deleted where the desktop's other programs find them, trusted by the application that
// stored them, and a refusal never mistaken for an item that is not there.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.SecretTool;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.UUID;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class KeychainStoreTest {
    /** Unique to the run, so that items of other suites or runs never match. */
    private final String service = "quintaver.test." + UUID.randomUUID();

    @TempDir
    Path tmp;

    @BeforeEach
    void secretService() {
        String missing = System.getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        Assume.present(missing == null, "a private Secret Service (" + missing + ")");
        Assume.present(System.getenv("QUINTAVER_KEYRING_PID") != null,
                "a private Secret Service: run under tests/support/secret-service-session");
    }

    @AfterEach
    void clear() throws Exception {
        SecretTool.run("", "clear", "service", service);
        SecretTool.run("", "clear", "server", service);
    }

    @Test
    void storedPasswordsAreFoundReplacedAndDeletedWhereOtherProgramsLook() throws Exception {
        GenericPassword key = new GenericPassword(service, "ann");
        assertEquals(Optional.empty(), Keychain.findSecret(key), "nothing stored yet");
        char[] password = "caf\u00e9 \ud83d\ude00 one".toCharArray();
        Keychain.store(key, password);
        assertEquals("caf\u00e9 \ud83d\ude00 one", new String(password), "the caller's array left as it is");
        assertArrayEquals(password, Keychain.findPassword(key).orElseThrow());
        assertEquals("caf\u00e9 \ud83d\ude00 one", SecretTool.lookup("service", service, "username", "ann"));

        Keychain.store(key, "two".toCharArray());
        assertArrayEquals("two".toCharArray(), Keychain.findPassword(key).orElseThrow(), "replaced");
        assertEquals("two", SecretTool.lookup("service", service, "username", "ann"));
        assertEquals(1, SecretTool.run("", "search", "--all", "service", service).output()
                .lines().filter(l -> l.startsWith("secret = ")).count(), "one item, not a second");
        assertEquals(Optional.empty(), Keychain.findSecret(new GenericPassword(service, "bob")));

        assertTrue(Keychain.delete(key));
        assertFalse(Keychain.delete(key), "gone");
        assertEquals(Optional.empty(), Keychain.findPassword(key));
    }

    @Test
    void secretBytesAndInternetPasswordsRoundTrip() throws Exception {
        // Bytes as given, and as text: the providers keep passwords as text.
        byte[] bytes = "\u00fc\u00df \u4e2d".getBytes(StandardCharsets.UTF_8);
        GenericPassword generic = new GenericPassword(service, "bytes");
        Keychain.store(generic, bytes);
        assertArrayEquals(bytes, Keychain.findSecret(generic).orElseThrow());
        assertArrayEquals("\u00fc\u00df \u4e2d".toCharArray(), Keychain.findPassword(generic).orElseThrow());

        InternetPassword web = new InternetPassword(service, "ann", InternetProtocol.HTTPS, 8443, "/login",
                "", AuthenticationType.HTML_FORM);
        Keychain.store(web, "web secret".toCharArray());
        assertArrayEquals("web secret".toCharArray(), Keychain.findPassword(web).orElseThrow());
        assertEquals("web secret", SecretTool.lookup("server", service, "user", "ann", "protocol", "https"));
        InternetPassword otherPort = new InternetPassword(service, "ann", InternetProtocol.HTTPS, 9000, "/login",
                "", AuthenticationType.HTML_FORM);
        assertEquals(Optional.empty(), Keychain.findSecret(otherPort));
        assertArrayEquals("web secret".toCharArray(),
                Keychain.findPassword(new InternetPassword(service, "ann", InternetProtocol.HTTPS, 0, "", "",
                        AuthenticationType.ANY)).orElseThrow(), "port 0, an empty path and ANY match any");
        assertEquals(Optional.empty(), Keychain.findSecret(InternetPassword.of(service, "ann", InternetProtocol.HTTPS)),
                "the default authentication type is not a form's");
        assertTrue(Keychain.delete(web));
        assertEquals(Optional.empty(), Keychain.findSecret(web));
    }

    @Test
    void anItemAnotherProgramStoredGetsItsPasswordReplaced() throws Exception {
        SecretTool.store("old", "service", service, "username", "ann");
        GenericPassword key = new GenericPassword(service, "ann");
        Keychain.store(key, "new".toCharArray());
        assertEquals("new", SecretTool.lookup("service", service, "username", "ann"));
    }

    @Test
    void theDefaultKeychainsItemIsTheOneFoundAndTheOneReplaced() throws Exception {
        // gnome-keyring keeps a second collection beside the default one: the same key there,
        // stored first, is passed over. The other providers keep one collection here, where the
        // default keychain's own search still finds and replaces the item.
        boolean secondCollection = "gnome-keyring".equals(System.getenv().getOrDefault("QUINTAVER_SECRET_PROVIDER",
                "gnome-keyring"));
        if (secondCollection) {
            Command.Result stored = SecretTool.run("elsewhere", "store", "--label=elsewhere", "--collection=session",
                    "service", service, "username", "ann");
            assertTrue(stored.succeeded(), "secret-tool store in the session collection: " + stored.output());
        }
        SecretTool.store("default", "service", service, "username", "ann");
        GenericPassword key = new GenericPassword(service, "ann");
        assertArrayEquals("default".toCharArray(), Keychain.findPassword(key).orElseThrow(),
                "the default keychain is searched first");
        Keychain.store(key, "new".toCharArray());
        assertArrayEquals("new".toCharArray(), Keychain.findPassword(key).orElseThrow(), "the item found is replaced");
        List<String> secrets = SecretTool.run("", "search", "--all", "service", service).output().lines()
                .filter(l -> l.startsWith("secret = ")).sorted().toList();
        assertEquals(secondCollection ? List.of("secret = elsewhere", "secret = new") : List.of("secret = new"),
                secrets, "the other collection's item left as it was");
    }

    @Test
    void keysAreChecked() {
        assertThrows(IllegalArgumentException.class, () -> new GenericPassword("", "ann"));
        assertThrows(IllegalArgumentException.class, () -> new GenericPassword(service, ""));
        assertThrows(NullPointerException.class, () -> new GenericPassword(null, "ann"));
        assertThrows(IllegalArgumentException.class,
                () -> new InternetPassword(service, "ann", InternetProtocol.SSH, 70000, "", "", AuthenticationType.ANY));
    }

    /** Another program: finds, stores or deletes under a key and prints how it went. */
    public static final class OtherProgram {
        public static void main(String[] args) {
            GenericPassword key = new GenericPassword(args[1], args[2]);
            try {
                switch (args[0]) {
                    case "find" -> System.out.println("found " + Keychain.findPassword(key).map(String::new).orElse("nothing"));
                    case "store" -> {
                        Keychain.store(key, args[3].toCharArray());
                        System.out.println("stored");
                    }
                    default -> System.out.println("deleted " + Keychain.delete(key));
                }
            } catch (KeychainAccessRefusedException e) {
                System.out.println("refused couldNotAsk=" + e.userCouldNotBeAsked() + " "
                        + e.status().orElseThrow().name());
            } catch (KeychainUnavailableException e) {
                System.out.println("unavailable " + e.status().orElseThrow().name());
            } catch (QuintaverException e) {
                System.out.println("failed " + e.getMessage());
            }
        }
    }

    private String other(Map<String, String> environment, String... args) throws Exception {
        // Run with -jar from a jar of its own: a Java program the keychain can tell again.
        Path jar = tmp.resolve("other.jar");
        if (!Files.exists(jar)) ChildJvm.writeRunnableJar(jar, OtherProgram.class, Map.of());
        ProcessBuilder child = ChildJvm.jarBuilder(jar, args);
        child.environment().keySet().removeAll(
                List.of("QUINTAVER_ASKPASS", "QUINTAVER_ASKPASS_REQUIRE", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE"));
        child.environment().putAll(environment);
        ChildJvm.Result r = ChildJvm.run(child);
        assertEquals(0, r.exitCode(), r.output());
        return r.output().strip();
    }

    @Test
    void anItemThisApplicationStoredIsRefusedToAnotherNeverNotFound() throws Exception {
        GenericPassword key = new GenericPassword(service, "ann");
        Keychain.store(key, "mine".toCharArray());
        // The child is another Java program (a jar of its own, not this JVM's launcher jar).
        assertEquals("refused couldNotAsk=true errSecInteractionNotAllowed", other(Map.of(), "find", service, "ann"));
        assertEquals("refused couldNotAsk=true errSecInteractionNotAllowed",
                other(Map.of(), "store", service, "ann", "theirs"));
        Path no = tmp.resolve("answer-no");
        Files.writeString(no, "#!/bin/sh\nexit 1\n");
        Files.setPosixFilePermissions(no, PosixFilePermissions.fromString("rwx------"));
        assertEquals("refused couldNotAsk=false errSecAuthFailed",
                other(Map.of("SSH_ASKPASS", no.toString(), "SSH_ASKPASS_REQUIRE", "force"), "find", service, "ann"));
        assertArrayEquals("mine".toCharArray(), Keychain.findPassword(key).orElseThrow(), "this application reads it");
        assertEquals("found nothing", other(Map.of(), "find", service, "nobody"), "a missing item is not a refusal");
    }

    @Test
    void theJvmExitsWithItsKeychainConnectionOpenAndPrintsNothing() throws Exception {
        long start = System.nanoTime();
        assertEquals("stored", other(Map.of(), "store", service, "exit", "pw"));
        assertEquals("found pw", other(Map.of(), "find", service, "exit"));
        assertTrue(System.nanoTime() - start < java.util.concurrent.TimeUnit.SECONDS.toNanos(30), "exited promptly");
    }

    @Test
    void noSecretServiceIsUnavailableNotNotFound() throws Exception {
        assertEquals("unavailable errSecNoSuchKeychain", other(
                Map.of("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quintaver-no-bus"), "find", service, "ann"));
    }
}
