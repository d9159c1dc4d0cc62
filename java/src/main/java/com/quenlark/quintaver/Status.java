// SPDX-License-Identifier: Apache-2.0
// A platform status: its number, its domain, its name and the platform's words for it.
package com.quenlark.quintaver;

/**
 * A status the platform gave: its number in its domain, its symbolic name and the platform's
 * words for it.
 *
 * @param domain the numbering the status belongs to
 * @param code the status number (an error number is positive; Security's statuses negative)
 * @param name the symbolic name ("ENOENT", "errSecItemNotFound"), or the number as text
 * @param words the platform's words ("No such file or directory"), or null when it has none
 */
public record Status(StatusDomain domain, int code, String name, String words) {
    /**
     * The status of a number in a domain, named and worded.
     *
     * @param domain the numbering
     * @param code the number
     * @return the status
     */
    public static Status of(StatusDomain domain, int code) {
        return new Status(domain, code, domain.nameOf(code), domain.wordsFor(code));
    }

    /**
     * The words and the name, as "No such file or directory (ENOENT)"; without words, the name
     * and the number ("ENOENT (2)"), or "status 500" for a number without a name either.
     */
    @Override
    public String toString() {
        if (words != null) {
            return words + " (" + name + ")";
        }
        return name.equals(Integer.toString(code)) ? "status " + code : name + " (" + code + ")";
    }
}
