// A child JVM for KeychainTest: sets an item's ACL contents (whose progress the native prints on
// the process's standard output) and looks a password up under a chosen environment.
package com.quenlark.util.macos.macosx;

import java.nio.charset.StandardCharsets;

/** {@code set-contents SERVICE ACCOUNT} or {@code find SERVICE ACCOUNT}. */
public final class KeychainChild {
    static final String DESCRIPTION = "Caf\u00e9 \u4e2d \ud83d\ude00";

    private KeychainChild() {}

    public static void main(String[] args) {
        MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();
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

    private static void check(int status, String what) {
        if (status != 0) {
            System.out.println(what + ": " + status);
            System.exit(1);
        }
    }
}
