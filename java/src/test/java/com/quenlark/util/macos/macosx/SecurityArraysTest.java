// SPDX-License-Identifier: Apache-2.0
// Arrays of any length through the security natives: rights sets, tool arguments and search
// attributes by the thousand are read without a JNI warning, with the statuses and value bytes
// of an array of one.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.quenlark.testsupport.ChildJvm;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.Test;

/**
 * Each element of an array takes local references while a native reads it (a right, its name
 * and value; an argument; an attribute, its class and value): an array far beyond the VM's local
 * capacity shows whether they are given back element by element. The arrays go through the
 * natives in a child JVM under -Xcheck:jni, whose output fails the test on any warning it
 * printed. The VM warns of a thread's local references only past the most that thread had
 * before, so each call runs on a fresh thread, checked from scratch. Nothing here asks polkit
 * or a keychain: with flags 0 a reference is made without asking and a right it does not hold
 * is denied at once, and the tool start and the search end on their last element, before the
 * platform is called.
 */
class SecurityArraysTest {
    static final int COUNT = 5000;

    /**
     * Builds one rights set for each way its last right can be and prints what came of it, then
     * the statuses of a tool start with as many arguments and no reference, and of a search
     * with as many attributes, the last one null.
     */
    public static final class Child {
        public static void main(String[] args) throws InterruptedException {
            int count = Integer.parseInt(args[0]);
            MacOSXNativeSecurityRoutines security = new MacOSXNativeSecurityRoutines();
            for (String last : List.of("named", "null", "unnamed", "nul")) {
                AuthorizationRight[] rights = rights(count, last);
                List<byte[]> values = new ArrayList<>();
                for (AuthorizationRight right : rights) {
                    values.add(right == null || right.value == null ? null : right.value.clone());
                }
                AuthorizationRef made = new AuthorizationRef();
                int create = onFreshThread(() -> security.AuthorizationCreate(rights, 0, made));
                // A set the natives refuse is asked of a reference made without one.
                AuthorizationRef ref = create == 0 ? made : bareReference(security);
                int copy = onFreshThread(() -> security.AuthorizationCopyRights(ref, rights, 0));
                boolean kept = true;
                for (int i = 0; i < rights.length; i++) {
                    if (rights[i] != null && !Arrays.equals(values.get(i), rights[i].value)) {
                        kept = false;
                    }
                }
                System.out.println(last + ": create=" + create + " copy=" + copy + " values="
                        + (kept ? "kept" : "changed") + " free=" + security.AuthorizationFree(ref.refID, 0));
            }
            String[] arguments = new String[count];
            Arrays.fill(arguments, "argument");
            System.out.println("arguments: execute=" + onFreshThread(() ->
                    security.AuthorizationExecuteWithPrivileges(new AuthorizationRef(), "/bin/true", 0, arguments, null)));
            KeychainAttribute[] attributes = new KeychainAttribute[count];
            Arrays.fill(attributes, 0, count - 1, KeychainAttribute.text("acct", "account"));
            SecReference search = new SecReference();
            System.out.println("attributes: search=" + onFreshThread(() ->
                    security.SecKeychainSearchCreateFromAttributes(0,
                            MacOSXNativeSecurityRoutines.kSecGenericPasswordItemClass, attributes, search))
                    + " ref=" + search.ref);
            System.out.flush();
        }

        private static AuthorizationRef bareReference(MacOSXNativeSecurityRoutines security) {
            AuthorizationRef ref = new AuthorizationRef();
            security.AuthorizationCreate(null, 0, ref);
            return ref;
        }

        private static int onFreshThread(IntSupplier call) throws InterruptedException {
            AtomicInteger result = new AtomicInteger();
            Thread thread = new Thread(() -> result.set(call.getAsInt()));
            thread.start();
            thread.join();
            return result.get();
        }

        // count rights, every third with a value of two bytes and every fifth with an empty
        // one; the last one named, null, without a name, or with a name that is no text.
        private static AuthorizationRight[] rights(int count, String last) {
            AuthorizationRight[] rights = new AuthorizationRight[count];
            for (int i = 0; i < count; i++) {
                rights[i] = new AuthorizationRight("com.quenlark.test.set." + i);
                rights[i].flags = i;
                if (i % 3 == 0) {
                    rights[i].value = new byte[] {(byte) i, (byte) (i >> 8)};
                } else if (i % 5 == 0) {
                    rights[i].value = new byte[0];
                }
            }
            switch (last) {
                case "null" -> rights[count - 1] = null;
                case "unnamed" -> rights[count - 1].itemTypeName = null;
                case "nul" -> rights[count - 1].itemTypeName = "com.quenlark\0test";
                default -> {}
            }
            return rights;
        }
    }

    @Test
    void thousandsOfElementsGiveTheStatusesOfOneAndNoJniWarning() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, Integer.toString(COUNT));
        assertEquals(0, r.exitCode(), r.output());
        int denied = AuthorizationStatus.errAuthorizationDenied;
        int invalidSet = AuthorizationStatus.errAuthorizationInvalidSet;
        int invalidTag = AuthorizationStatus.errAuthorizationInvalidTag;
        int invalidRef = AuthorizationStatus.errAuthorizationInvalidRef;
        assertEquals(String.join("\n",
                "named: create=0 copy=" + denied + " values=kept free=0",
                "null: create=" + invalidSet + " copy=" + invalidSet + " values=kept free=0",
                "unnamed: create=" + invalidSet + " copy=" + invalidSet + " values=kept free=0",
                "nul: create=" + invalidTag + " copy=" + invalidTag + " values=kept free=0",
                "arguments: execute=" + invalidRef,
                "attributes: search=" + MacOSXNativeSecurityRoutines.errSecParam + " ref=0"),
                r.output().trim());
    }
}
