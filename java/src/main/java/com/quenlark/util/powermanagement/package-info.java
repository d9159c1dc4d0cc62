// SPDX-License-Identifier: Apache-2.0
// The package's page in the javadoc.
/**
 * The sleep and wake events a {@link com.quenlark.util.macos.macosx.MacOSXPowerManager} hands its
 * {@link com.quenlark.util.powermanagement.PowerManagementListener}s, and the can-sleep question
 * they may answer no.
 */
package com.quenlark.util.powermanagement;
