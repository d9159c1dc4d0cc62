// SPDX-License-Identifier: Apache-2.0
// A child JVM for the keychain suites: sets an item's ACL contents (whose progress the native
// prints on the process's standard output), has an item trust this program alone, names this
// program as a trusted application, and looks a password up under a chosen environment (at
// once, or once a file the parent makes is there).
package com.quenlark.util.macos.macosx;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * {@code set-contents SERVICE ACCOUNT}, {@code trust-self SERVICE ACCOUNT},
 * {@code find SERVICE ACCOUNT}, {@code find-after FILE SERVICE ACCOUNT} (says "waiting", then
 * looks up once FILE is there, for at most a minute) or {@code whoami}.
 */
public final class KeychainChild {
    static final String DESCRIPTION = "Caf\u00e9 \u4e2d \ud83d\ude00";

    private KeychainChild() {}

    /** The same commands under another main class, for a program of its own. */
    public static final class Other {
        private Other() {}

        public static void main(String[] args) throws InterruptedException {
            KeychainChild.main(args);
        }
    }

    public static void main(String[] args) throws InterruptedException {
        if (args[0].equals("find-after")) {
            System.out.println("waiting");
            System.out.flush();
            Path file = Path.of(args[1]);
            for (int i = 0; i < 600 && !Files.exists(file); i++) {
                Thread.sleep(100);
            }
            args = new String[] {"find", args[2], args[3]};
        }
        MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();
        if (args[0].equals("whoami")) {
            SecReference self = new SecReference();
            int status = sec.SecTrustedApplicationCreateFromPath(null, self);
            System.out.println(status == 0
                    ? "self " + new String(sec.SecTrustedApplicationCopyData(self), StandardCharsets.UTF_8)
                    : "status " + status);
            return;
        }
        KeychainItem item = new KeychainItem();
        int status = sec.SecKeychainFindGenericPassword(0, args[1], args[2], item);
        if (args[0].equals("find")) {
            System.out.println("status " + status
                    + (status == 0 ? " password " + new String(item.passwordData, StandardCharsets.UTF_8) : ""));
            return;
        }
        if (status != 0) {
            System.out.println("look-up failed: " + status);
            System.exit(1);
        }
        if (args[0].equals("trust-self")) {
            trustSelf(sec, item);
            return;
        }
        SecReference access = new SecReference();
        check(sec.SecKeychainItemCopyAccess(item, access), "copy access");
        SecReference acl = new SecReference(sec.SecAccessCopyACLList(access)[0]);
        int[] apps = new int[3];
        String[] paths = {"/bin/sh", "/bin/true", "/bin/false"};
        for (int i = 0; i < 3; i++) {
            SecReference app = new SecReference();
            check(sec.SecTrustedApplicationCreateFromPath(paths[i], app), paths[i]);
            apps[i] = app.ref;
        }
        ACLContents contents = new ACLContents();
        contents.applicationList = apps;
        contents.promptSelectorVers = -1;
        contents.promptSelectorFlags = -1;
        System.out.flush();
        int nullDescription = sec.SecACLSetSimpleContents(acl, contents);
        System.out.println("null description: " + nullDescription);
        System.out.flush();
        contents.description = DESCRIPTION;
        check(sec.SecACLSetSimpleContents(acl, contents), "set contents");
        check(sec.SecKeychainItemSetAccess(item, access), "set access");
        for (int app : apps) {
            sec.SecKeyChainItemRefRelease(app);
        }
        sec.SecKeyChainItemRefRelease(access.ref);
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
    }

    /** Sets every ACL of the item's access to trust this program alone. */
    private static void trustSelf(MacOSXNativeSecurityRoutines sec, KeychainItem item) {
        SecReference self = new SecReference();
        check(sec.SecTrustedApplicationCreateFromPath(null, self), "this application");
        SecReference access = new SecReference();
        check(sec.SecKeychainItemCopyAccess(item, access), "copy access");
        for (int handle : sec.SecAccessCopyACLList(access)) {
            SecReference acl = new SecReference(handle);
            ACLContents contents = new ACLContents();
            check(sec.SecACLCopySimpleContents(acl, contents), "copy contents");
            contents.applicationList = new int[] {self.ref};
            contents.description = "trust-self";
            check(sec.SecACLSetSimpleContents(acl, contents), "set contents");
        }
        check(sec.SecKeychainItemSetAccess(item, access), "set access");
        System.out.println("trusted " + new String(sec.SecTrustedApplicationCopyData(self), StandardCharsets.UTF_8));
        sec.SecKeyChainItemRefRelease(self.ref);
        sec.SecKeyChainItemRefRelease(access.ref);
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
    }

    private static void check(int status, String what) {
        if (status != 0) {
            System.out.println(what + ": " + status);
            System.exit(1);
        }
    }
}
