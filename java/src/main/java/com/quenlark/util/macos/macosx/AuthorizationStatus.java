// SPDX-License-Identifier: Apache-2.0
// The status codes of Authorization Services by name.
package com.quenlark.util.macos.macosx;

import java.util.Map;

/** The names of the statuses the authorization methods return. */
public final class AuthorizationStatus {
    public static final int errAuthorizationSuccess = 0;
    public static final int errAuthorizationInvalidSet = -60001;
    public static final int errAuthorizationInvalidRef = -60002;
    public static final int errAuthorizationInvalidTag = -60003;
    public static final int errAuthorizationInvalidPointer = -60004;
    public static final int errAuthorizationDenied = -60005;
    public static final int errAuthorizationCanceled = -60006;
    public static final int errAuthorizationInteractionNotAllowed = -60007;
    public static final int errAuthorizationInternal = -60008;
    public static final int errAuthorizationExternalizeNotAllowed = -60009;
    public static final int errAuthorizationInternalizeNotAllowed = -60010;
    public static final int errAuthorizationInvalidFlags = -60011;
    public static final int errAuthorizationToolExecuteFailure = -60031;
    public static final int errAuthorizationToolEnvironmentError = -60032;

    private static final Map<Integer, String> NAMES = Map.ofEntries(
            Map.entry(errAuthorizationSuccess, "errAuthorizationSuccess"),
            Map.entry(errAuthorizationInvalidSet, "errAuthorizationInvalidSet"),
            Map.entry(errAuthorizationInvalidRef, "errAuthorizationInvalidRef"),
            Map.entry(errAuthorizationInvalidTag, "errAuthorizationInvalidTag"),
            Map.entry(errAuthorizationInvalidPointer, "errAuthorizationInvalidPointer"),
            Map.entry(errAuthorizationDenied, "errAuthorizationDenied"),
            Map.entry(errAuthorizationCanceled, "errAuthorizationCanceled"),
            Map.entry(errAuthorizationInteractionNotAllowed, "errAuthorizationInteractionNotAllowed"),
            Map.entry(errAuthorizationInternal, "errAuthorizationInternal"),
            Map.entry(errAuthorizationExternalizeNotAllowed, "errAuthorizationExternalizeNotAllowed"),
            Map.entry(errAuthorizationInternalizeNotAllowed, "errAuthorizationInternalizeNotAllowed"),
            Map.entry(errAuthorizationInvalidFlags, "errAuthorizationInvalidFlags"),
            Map.entry(errAuthorizationToolExecuteFailure, "errAuthorizationToolExecuteFailure"),
            Map.entry(errAuthorizationToolEnvironmentError, "errAuthorizationToolEnvironmentError"));

    private AuthorizationStatus() {}

    /** The status's name, or its number as text when it has none. */
    public static String nameOf(int status) {
        return NAMES.getOrDefault(status, Integer.toString(status));
    }
}
