// SPDX-License-Identifier: Apache-2.0
// The names of the keychain's and authorization's status codes.
package com.quenlark.quintaver;

import java.util.Map;

/** Names of errSec and errAuthorization statuses, which do not overlap. */
final class SecurityStatusNames {
    private static final Map<Integer, String> NAMES = Map.ofEntries(
            Map.entry(0, "errSecSuccess"),
            Map.entry(-4, "errSecUnimplemented"),
            Map.entry(-50, "errSecParam"),
            Map.entry(-108, "errSecAllocate"),
            Map.entry(-128, "errSecUserCanceled"),
            Map.entry(-25308, "errSecInteractionNotAllowed"),
            Map.entry(-25293, "errSecAuthFailed"),
            Map.entry(-25294, "errSecNoSuchKeychain"),
            Map.entry(-25299, "errSecDuplicateItem"),
            Map.entry(-25300, "errSecItemNotFound"),
            Map.entry(-25301, "errSecBufferTooSmall"),
            Map.entry(-25302, "errSecDataTooLarge"),
            Map.entry(-25303, "errSecNoSuchAttr"),
            Map.entry(-25304, "errSecInvalidItemRef"),
            Map.entry(-25305, "errSecInvalidSearchRef"),
            Map.entry(-25306, "errSecNoSuchClass"),
            Map.entry(-25307, "errSecNoDefaultKeychain"),
            Map.entry(-25309, "errSecReadOnlyAttr"),
            Map.entry(-25243, "errSecNoAccessForItem"),
            Map.entry(-25244, "errSecInvalidOwnerEdit"),
            Map.entry(-2070, "errSecInternalComponent"),
            Map.entry(-60001, "errAuthorizationInvalidSet"),
            Map.entry(-60002, "errAuthorizationInvalidRef"),
            Map.entry(-60003, "errAuthorizationInvalidTag"),
            Map.entry(-60004, "errAuthorizationInvalidPointer"),
            Map.entry(-60005, "errAuthorizationDenied"),
            Map.entry(-60006, "errAuthorizationCanceled"),
            Map.entry(-60007, "errAuthorizationInteractionNotAllowed"),
            Map.entry(-60008, "errAuthorizationInternal"),
            Map.entry(-60009, "errAuthorizationExternalizeNotAllowed"),
            Map.entry(-60010, "errAuthorizationInternalizeNotAllowed"),
            Map.entry(-60011, "errAuthorizationInvalidFlags"),
            Map.entry(-60031, "errAuthorizationToolExecuteFailure"),
            Map.entry(-60032, "errAuthorizationToolEnvironmentError"));

    private SecurityStatusNames() {}

    static String name(int status) {
        return NAMES.get(status);
    }
}
