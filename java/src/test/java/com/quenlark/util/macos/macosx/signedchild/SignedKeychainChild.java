// SPDX-License-Identifier: Apache-2.0
// KeychainChild's commands from a package of their own, for a jar signed with jarsigner: the
// JVM lets no package hold classes of two signers, and KeychainChild's package is the unsigned
// library's.
package com.quenlark.util.macos.macosx.signedchild;

import com.quenlark.util.macos.macosx.KeychainChild;

/** KeychainChild's main class, in a signed jar. */
public final class SignedKeychainChild {
    private SignedKeychainChild() {}

    public static void main(String[] args) throws InterruptedException {
        KeychainChild.main(args);
    }
}
