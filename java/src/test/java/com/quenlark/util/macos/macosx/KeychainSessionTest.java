// SPDX-License-Identifier: Apache-2.0
// The keychain natives when the session changes under them, in a Secret Service of this suite's
// own (java/CMakeLists.txt runs it under tests/support/secret-service-session, once for each
// provider): a locked collection without interaction, the same collection opened through the
// provider's own dialog answered on the session's display, then the session bus gone in the
// middle of a search.
package com.quenlark.util.macos.macosx;

import static com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines.*;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.testsupport.SecretTool;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/** A locked collection, its unlock, then the bus gone: statuses, never a crash. */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class KeychainSessionTest {
    static final MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();

    @BeforeAll
    static void secretService() throws Exception {
        String missing = System.getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        assumeTrue(missing == null, "no private Secret Service: " + missing);
        assumeTrue(System.getenv("QUINTAVER_KEYRING_PID") != null,
                "no private Secret Service: run under tests/support/secret-service-session");
        for (String account : new String[] {"a", "b", "c"}) {
            SecretTool.store("pw", "service", "session.example", "username", account);
        }
    }

    @Test
    @Order(1)
    void searchStartedBeforeTheCollectionLocks() throws Exception {
        SecReference search = new SecReference();
        assertEquals(0, sec.SecKeychainSearchCreateFromAttributes(0, kSecGenericPasswordItemClass, null, search));
        // The session's lock (gdbus) is the system's, run without the sanitizer runtimes the
        // sanitize build preloads.
        Command.check("env", "-u", "LD_PRELOAD", "sh", "-c", "eval \"$QUINTAVER_SECRET_LOCK\"");
        // No display to prompt on, so the locked collection cannot be opened.
        KeychainItem item = new KeychainItem();
        assertEquals(errSecInteractionNotAllowed, sec.SecKeychainFindGenericPassword(0, "session.example", "a", item));
        assertEquals(0, item.secKeychainItemRef);
        assertNull(item.passwordData);
        // A search hands out items of a locked collection, whose attributes need no unlock,
        // where the provider still shows them; KeePassXC takes a locked database's items off
        // the bus, and the search passes over items that are gone.
        if ("keepassxc".equals(System.getenv("QUINTAVER_SECRET_PROVIDER"))) {
            assertEquals(errSecItemNotFound, sec.SecKeychainSearchCopyNext(search, item));
        } else {
            assertEquals(0, sec.SecKeychainSearchCopyNext(search, item));
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        }
        sec.SecKeyChainItemRefRelease(search.ref);
    }

    /** The locked collection opens through the provider's own dialog, answered on its display. */
    @Test
    @Order(2)
    void lockedCollectionOpensThroughTheProvidersPrompt() throws Exception {
        String display = System.getenv("QUINTAVER_SECRET_DISPLAY");
        assumeTrue(System.getenv("QUINTAVER_SECRET_ANSWER_UNLOCK") != null,
                System.getenv("QUINTAVER_SECRET_PROVIDER") + ": no display to answer its dialogs on (needs Xvfb and xdotool)");
        ProcessBuilder answer = new ProcessBuilder("sh", "-c", "eval \"$QUINTAVER_SECRET_ANSWER_UNLOCK\"")
                .redirectErrorStream(true);
        answer.environment().remove("LD_PRELOAD");
        answer.environment().put("DISPLAY", display);
        Process answering = answer.start();
        ProcessBuilder child = ChildJvm.builder(KeychainChild.class, "find", "session.example", "a");
        child.environment().put("DISPLAY", display);
        ChildJvm.Result found = ChildJvm.run(child);
        String answered = new String(answering.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(answering.waitFor(60, TimeUnit.SECONDS));
        assertEquals(0, answering.exitValue(), answered);
        assertEquals("status 0 password pw\n", found.output());
    }

    @Test
    @Order(3)
    void busGoneMidSearch() throws Exception {
        String busPid = System.getenv("DBUS_SESSION_BUS_PID");
        assumeTrue(busPid != null, "no DBUS_SESSION_BUS_PID to stop the bus with");
        SecReference search = new SecReference();
        assertEquals(0, sec.SecKeychainSearchCreateFromAttributes(0, kSecGenericPasswordItemClass, null, search));
        KeychainItem item = new KeychainItem();
        assertEquals(0, sec.SecKeychainSearchCopyNext(search, item));
        int first = item.secKeychainItemRef;
        Command.check("kill", busPid);
        Thread.sleep(300);
        assertEquals(errSecNoSuchKeychain, sec.SecKeychainSearchCopyNext(search, item));
        assertEquals(first, item.secKeychainItemRef);
        assertEquals(errSecNoSuchKeychain, sec.SecKeychainFindGenericPassword(0, "session.example", null, item));
        sec.SecKeyChainItemRefRelease(first);
        sec.SecKeyChainItemRefRelease(search.ref);
    }
}
