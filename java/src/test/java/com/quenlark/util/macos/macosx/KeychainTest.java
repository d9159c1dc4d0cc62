// SPDX-License-Identifier: Apache-2.0
// The keychain natives in a JVM against gnome-keyring on a private bus (java/CMakeLists.txt
// runs this suite under tests/support/secret-service-session): look-ups of what secret-tool
// stored, searches, item handles, access objects, ACLs and trusted applications.
package com.quenlark.util.macos.macosx;

import static com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines.*;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.SecretTool;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The keychain natives against a private Secret Service. */
class KeychainTest {
    static final MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();
    static final int HTTPS = KeychainAttribute.code("htps");

    @BeforeAll
    static void secretService() {
        String missing = System.getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        assumeTrue(missing == null, "no private Secret Service: " + missing);
        assumeTrue(System.getenv("QUINTAVER_KEYRING_PID") != null,
                "no private Secret Service: run under tests/support/secret-service-session");
    }

    /** Every test starts from a keychain without the passwords the tests store. */
    @BeforeEach
    void clear() throws Exception {
        // No native deletes: secret-tool clears them by the attribute every test item has.
        while (SecretTool.run("", "search", "test", "keychain").output().contains("secret")) {
            SecretTool.run("", "clear", "test", "keychain");
        }
    }

    static void store(String password, String... attributes) throws Exception {
        List<String> all = new ArrayList<>(List.of("test", "keychain"));
        all.addAll(List.of(attributes));
        SecretTool.store(password, all.toArray(new String[0]));
    }

    static KeychainItem findGeneric(String service, String account, int expected) {
        KeychainItem item = new KeychainItem();
        assertEquals(expected, sec.SecKeychainFindGenericPassword(0, service, account, item));
        return item;
    }

    static int findInternet(String server, String account, String path, short port, int protocol) {
        KeychainItem item = new KeychainItem();
        int status = sec.SecKeychainFindInternetPassword(0, server, null, account, path, port, protocol, 0, item);
        if (status == 0) {
            assertNotEquals(0, item.secKeychainItemRef);
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        }
        return status;
    }

    @Test
    void genericPasswordStoredBySecretTool() throws Exception {
        store("s3cr\u00e9t", "service", "mail.example", "username", "ann");
        KeychainItem item = findGeneric("mail.example", "ann", 0);
        assertArrayEquals("s3cr\u00e9t".getBytes(StandardCharsets.UTF_8), item.passwordData);
        assertNotEquals(0, item.secKeychainItemRef);
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        // A second release, a zero and a made-up handle do nothing.
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        sec.SecKeyChainItemRefRelease(0);
        sec.SecKeyChainItemRefRelease(0x7ffffffe);

        findGeneric("mail.example", null, 0);
        KeychainItem missing = findGeneric("mail.example", "bob", errSecItemNotFound);
        assertEquals(0, missing.secKeychainItemRef);
        assertNull(missing.passwordData);
        // Texts reach the keychain as UTF-8.
        store("x", "service", "\u00fcber.example", "username", "\ud83d\ude00");
        KeychainItem wide = findGeneric("\u00fcber.example", "\ud83d\ude00", 0);
        sec.SecKeyChainItemRefRelease(wide.secKeychainItemRef);
        findGeneric("bad\u0000service", null, errSecParam);
    }

    @Test
    void emptyPasswordLeavesTheArray() throws Exception {
        store("", "service", "empty.example", "username", "dan");
        KeychainItem item = new KeychainItem();
        byte[] earlier = {1, 2, 3};
        item.passwordData = earlier;
        assertEquals(0, sec.SecKeychainFindGenericPassword(0, "empty.example", "dan", item));
        assertSame(earlier, item.passwordData);
        assertNotEquals(0, item.secKeychainItemRef);
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
    }

    @Test
    void internetPasswordByExactValues() throws Exception {
        store("pw443", "xdg:schema", "org.gnome.keyring.NetworkPassword", "server", "www.example.com",
                "user", "eve", "object", "/login", "port", "443", "protocol", "https");
        store("pwmax", "xdg:schema", "org.gnome.keyring.NetworkPassword", "server", "max.example",
                "user", "eve", "port", "65535", "protocol", "ftp");
        assertEquals(0, findInternet("www.example.com", "eve", "/login", (short) 443, HTTPS));
        assertEquals(errSecItemNotFound, findInternet("www.example.com", "eve", "/login", (short) 80, HTTPS));
        assertEquals(errSecItemNotFound, findInternet("www.example.com", "eve", "/other", (short) 443, HTTPS));
        assertEquals(0, findInternet("www.example.com", null, null, (short) 0, 0));
        assertEquals(0, findInternet("max.example", "eve", null, (short) -1, KeychainAttribute.code("ftp ")));
        // Generic and internet passwords never meet.
        findGeneric(null, "eve", errSecItemNotFound);
    }

    static List<Integer> drain(int itemClass, KeychainAttribute[] attributes, int[] lastStatus) {
        SecReference search = new SecReference();
        assertEquals(0, sec.SecKeychainSearchCreateFromAttributes(0, itemClass, attributes, search));
        List<Integer> items = new ArrayList<>();
        KeychainItem item = new KeychainItem();
        int status;
        while ((status = sec.SecKeychainSearchCopyNext(search, item)) == 0) {
            assertTrue(!items.contains(item.secKeychainItemRef));
            items.add(item.secKeychainItemRef);
        }
        lastStatus[0] = status;
        // The last failure wrote nothing.
        assertEquals(items.isEmpty() ? 0 : items.get(items.size() - 1), item.secKeychainItemRef);
        for (int handle : items) {
            sec.SecKeyChainItemRefRelease(handle);
        }
        sec.SecKeyChainItemRefRelease(search.ref);
        return items;
    }

    @Test
    void searches() throws Exception {
        store("1", "service", "one.example", "username", "gus");
        store("2", "service", "two.example", "username", "gus");
        store("3", "service", "two.example", "username", "hal");
        store("4", "xdg:schema", "org.gnome.keyring.NetworkPassword", "server", "three.example",
                "user", "gus", "port", "22", "protocol", "ssh");
        int[] last = new int[1];
        assertEquals(3, drain(kSecGenericPasswordItemClass, null, last).size());
        assertEquals(errSecItemNotFound, last[0]);
        assertEquals(3, drain(kSecGenericPasswordItemClass, new KeychainAttribute[0], last).size());
        assertEquals(2, drain(kSecGenericPasswordItemClass,
                new KeychainAttribute[] {KeychainAttribute.text("acct", "gus")}, last).size());
        assertEquals(1, drain(kSecGenericPasswordItemClass, new KeychainAttribute[] {
                KeychainAttribute.text("acct", "gus"), KeychainAttribute.text("svce", "two.example")}, last).size());
        assertEquals(1, drain(kSecInternetPasswordItemClass, new KeychainAttribute[] {
                KeychainAttribute.number("port", 22), KeychainAttribute.number("ptcl", KeychainAttribute.code("ssh "))},
                last).size());
        // An empty value matches items without the attribute: none has no account.
        assertEquals(0, drain(kSecGenericPasswordItemClass,
                new KeychainAttribute[] {new KeychainAttribute(KeychainAttribute.code("acct"), new byte[0])}, last).size());
        SecReference search = new SecReference();
        assertEquals(errSecNoSuchAttr, sec.SecKeychainSearchCreateFromAttributes(0, kSecGenericPasswordItemClass,
                new KeychainAttribute[] {KeychainAttribute.text("srvr", "x")}, search));
        assertEquals(0, search.ref);
    }

    @Test
    void nullObjectsGiveFailureValues() {
        assertEquals(errSecParam, sec.SecKeychainFindGenericPassword(0, "a", "b", null));
        assertEquals(errSecParam, sec.SecKeychainFindInternetPassword(0, "a", null, null, null, (short) 0, 0, 0, null));
        SecReference holder = new SecReference();
        assertEquals(errSecParam, sec.SecKeychainSearchCreateFromAttributes(0, kSecGenericPasswordItemClass,
                new KeychainAttribute[] {null}, holder));
        assertEquals(errSecParam, sec.SecKeychainSearchCreateFromAttributes(0, kSecGenericPasswordItemClass,
                new KeychainAttribute[] {new KeychainAttribute(KeychainAttribute.code("acct"), null)}, holder));
        assertEquals(errSecParam, sec.SecKeychainSearchCreateFromAttributes(0, kSecGenericPasswordItemClass, null, null));
        assertEquals(0, holder.ref);
        assertEquals(errSecParam, sec.SecKeychainSearchCopyNext(null, new KeychainItem()));
        assertEquals(errSecInvalidSearchRef, sec.SecKeychainSearchCopyNext(holder, new KeychainItem()));
        assertEquals(errSecParam, sec.SecKeychainItemCopyAccess(null, holder));
        assertEquals(errSecInvalidItemRef, sec.SecKeychainItemCopyAccess(new KeychainItem(), holder));
        assertNull(sec.SecAccessCopyACLList(null));
        assertNull(sec.SecAccessCopyACLList(holder));
        assertNull(sec.SecACLGetAuthorizations(holder));
        assertNull(sec.SecTrustedApplicationCopyData(holder));
        assertEquals(errSecParam, sec.SecACLCopySimpleContents(holder, null));
        assertEquals(errSecParam, sec.SecTrustedApplicationCreateFromPath("relative", holder));
        assertEquals(errSecParam, sec.SecTrustedApplicationCreateFromPath("/bin/sh", null));
    }

    /** The first ACL of the item's access, and the access's handle (the caller releases it). */
    static int[] accessAndAcls(KeychainItem item) {
        SecReference access = new SecReference();
        assertEquals(0, sec.SecKeychainItemCopyAccess(item, access));
        int[] acls = sec.SecAccessCopyACLList(access);
        int[] result = new int[acls.length + 1];
        result[0] = access.ref;
        System.arraycopy(acls, 0, result, 1, acls.length);
        return result;
    }

    @Test
    void foreignItemHasOneAclTrustingEveryApplication() throws Exception {
        store("pw", "service", "acl.example", "username", "kim");
        KeychainItem item = findGeneric("acl.example", "kim", 0);
        int[] handles = accessAndAcls(item);
        assertEquals(2, handles.length);
        SecReference acl = new SecReference(handles[1]);
        assertArrayEquals(new int[] {CSSM_ACL_AUTHORIZATION_ANY}, sec.SecACLGetAuthorizations(acl));
        ACLContents contents = new ACLContents();
        contents.applicationList = new int[] {9};
        contents.description = "old";
        assertEquals(0, sec.SecACLCopySimpleContents(acl, contents));
        assertNull(contents.applicationList);
        assertNull(contents.description);
        assertEquals(0x0101, contents.promptSelectorVers);
        sec.SecKeyChainItemRefRelease(handles[0]);
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
    }

    @Test
    void trustedApplicationData() {
        SecReference app = new SecReference();
        assertEquals(0, sec.SecTrustedApplicationCreateFromPath("/bin/sh", app));
        assertArrayEquals("/bin/sh".getBytes(StandardCharsets.UTF_8), sec.SecTrustedApplicationCopyData(app));
        sec.SecKeyChainItemRefRelease(app.ref);
        assertNull(sec.SecTrustedApplicationCopyData(app));
        // A null path is this application: the Java program (KeychainJavaApplicationTest says
        // which), not the JVM's launcher.
        assertEquals(0, sec.SecTrustedApplicationCreateFromPath(null, app));
        String self = new String(sec.SecTrustedApplicationCopyData(app), StandardCharsets.UTF_8);
        assertTrue(!self.endsWith("/java") && self.startsWith("/"), self);
        sec.SecKeyChainItemRefRelease(app.ref);
    }

    @Test
    void setSimpleContentsPrintsItsStepsAndKeepsTheAcl() throws Exception {
        store("pw", "service", "print.example", "username", "lee");
        ChildJvm.Result result = ChildJvm.run(KeychainChild.class, "set-contents", "print.example", "lee");
        assertEquals(0, result.exitCode(), result.output());
        assertTrue(result.output().contains("numRefs = 3\nFinished setting up array\nFinished setting description\n"
                + "Finished setting promptSelector.version\nFinished setting flags\nReturned from SetSimpleContents\n"),
                result.output());
        assertTrue(result.output().contains("null description: -1\n"), result.output());

        // What the child set is kept with the item.
        KeychainItem item = findGeneric("print.example", "lee", errSecInteractionNotAllowed);
        item = new KeychainItem();
        SecReference search = new SecReference();
        assertEquals(0, sec.SecKeychainSearchCreateFromAttributes(0, kSecGenericPasswordItemClass,
                new KeychainAttribute[] {KeychainAttribute.text("svce", "print.example")}, search));
        assertEquals(0, sec.SecKeychainSearchCopyNext(search, item));
        sec.SecKeyChainItemRefRelease(search.ref);
        int[] handles = accessAndAcls(item);
        ACLContents contents = new ACLContents();
        assertEquals(0, sec.SecACLCopySimpleContents(new SecReference(handles[1]), contents));
        assertEquals(3, contents.applicationList.length);
        assertEquals(KeychainChild.DESCRIPTION, contents.description);
        assertEquals(-1, contents.promptSelectorVers);
        assertEquals(-1, contents.promptSelectorFlags);
        String[] paths = {"/bin/sh", "/bin/true", "/bin/false"};
        for (int i = 0; i < 3; i++) {
            assertArrayEquals(paths[i].getBytes(StandardCharsets.UTF_8),
                    sec.SecTrustedApplicationCopyData(new SecReference(contents.applicationList[i])));
        }
        sec.SecKeyChainItemRefRelease(handles[0]);
        // The borrowed handles went with their access.
        assertNull(sec.SecACLGetAuthorizations(new SecReference(handles[1])));
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
    }

    @Test
    void applicationOffTheListIsAskedThroughAskpass(@TempDir Path dir) throws Exception {
        store("guarded", "service", "guard.example", "username", "max");
        ChildJvm.Result set = ChildJvm.run(KeychainChild.class, "set-contents", "guard.example", "max");
        assertEquals(0, set.exitCode(), set.output());
        // This JVM is not on the list, and there is no way to ask.
        findGeneric("guard.example", "max", errSecInteractionNotAllowed);
        for (int answer : new int[] {0, 1}) {
            Path askpass = dir.resolve("askpass" + answer);
            Files.writeString(askpass, "#!/bin/sh\n[ \"$SSH_ASKPASS_PROMPT\" = confirm ] || exit 9\nexit " + answer + "\n");
            Files.setPosixFilePermissions(askpass, PosixFilePermissions.fromString("rwx------"));
            ProcessBuilder child = ChildJvm.builder(KeychainChild.class, "find", "guard.example", "max");
            child.environment().put("SSH_ASKPASS", askpass.toString());
            child.environment().put("SSH_ASKPASS_REQUIRE", "force");
            Process process = child.start();
            String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            process.waitFor();
            ChildJvm.assertNoJniWarnings(output);
            assertEquals(answer == 0 ? "status 0 password guarded\n" : "status " + errSecAuthFailed + "\n", output);
        }
    }
}
