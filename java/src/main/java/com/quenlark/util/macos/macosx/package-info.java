// SPDX-License-Identifier: Apache-2.0
// The package's page in the javadoc.
/**
 * The declaring classes whose natives follow the Mac platform's calls, and their holders and
 * structures: file status and path operations ({@link com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines}),
 * identities ({@link com.quenlark.util.macos.macosx.MacOSXNativeSystemCalls}), file references and
 * aliases, the device registry, authorization and the keychain
 * ({@link com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines}), and sleep and wake
 * ({@link com.quenlark.util.macos.macosx.MacOSXPowerManager}). Results are status numbers, and the
 * natives print what the Mac platform's did ({@code -Dquintaver.diagnostics=off} silences it).
 * New programs may prefer the Java API, {@code com.quenlark.quintaver}.
 */
package com.quenlark.util.macos.macosx;
