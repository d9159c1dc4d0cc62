// SPDX-License-Identifier: Apache-2.0
// A right object: one item of a rights set.
package com.quenlark.util.macos.macosx;

/** One right asked for: its name, an optional value, and the item's flags. */
public class AuthorizationRight {
    /** The right's name, such as "system.privilege.admin". */
    public String itemTypeName;
    /** The right's value bytes, or null. */
    public byte[] value;
    /** The item's flags, passed bit for bit. */
    public int flags;

    public AuthorizationRight() {}

    public AuthorizationRight(String itemTypeName) {
        this.itemTypeName = itemTypeName;
    }
}
