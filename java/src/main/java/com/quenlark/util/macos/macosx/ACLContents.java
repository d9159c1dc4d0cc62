// SPDX-License-Identifier: Apache-2.0
// The ACL contents object: an ACL's trusted applications, description and prompt selector.
package com.quenlark.util.macos.macosx;

/**
 * The simple contents of an ACL, read by
 * {@link MacOSXNativeSecurityRoutines#SecACLCopySimpleContents} and written by
 * {@link MacOSXNativeSecurityRoutines#SecACLSetSimpleContents}.
 */
public class ACLContents {
    /**
     * The trusted applications' handles, in the ACL's order; null when the ACL trusts every
     * application, empty when it trusts none.
     */
    public int[] applicationList;

    /** The description shown when the user is asked; null when the ACL has none. */
    public String description;

    /** The prompt selector's version, 16 bits as they are (65535 is -1). */
    public short promptSelectorVers;

    /** The prompt selector's flags, 16 bits as they are. */
    public short promptSelectorFlags;
}
