// SPDX-License-Identifier: Apache-2.0
// What names a password in the keychain: a generic password's or an internet password's key.
package com.quenlark.quintaver;

/** The key of a keychain password: {@link GenericPassword} or {@link InternetPassword}. */
public sealed interface PasswordKey permits GenericPassword, InternetPassword {}
