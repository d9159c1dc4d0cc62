// SPDX-License-Identifier: Apache-2.0
// The Debian packages that provide the system libraries libQuintaver and its frameworks need, by
// soname, so that a library the dynamic loader cannot find is named with what to install.
package com.quenlark.util.macos.macosx;

import java.util.Map;
import java.util.Optional;

/**
 * Which Debian package installs a system library, for the libraries the natives, their
 * frameworks and the programs beside them link (what {@code ldd} lists for them, and
 * {@code dpkg -S} answers for each). The package names are the same on every architecture.
 */
final class DebianPackages {
    private static final Map<String, String> BY_SONAME = Map.ofEntries(
            Map.entry("libacl.so.1", "libacl1"),
            Map.entry("libblkid.so.1", "libblkid1"),
            Map.entry("libbz2.so.1.0", "libbz2-1.0"),
            Map.entry("libc.so.6", "libc6"),
            Map.entry("libcap.so.2", "libcap2"),
            Map.entry("libcrypto.so.3", "libssl3"),
            Map.entry("libffi.so.8", "libffi8"),
            Map.entry("libgcc_s.so.1", "libgcc-s1"),
            Map.entry("libgck-1.so.0", "libgck-1-0"),
            Map.entry("libgcr-base-3.so.1", "libgcr-base-3-1"),
            Map.entry("libgcrypt.so.20", "libgcrypt20"),
            Map.entry("libgio-2.0.so.0", "libglib2.0-0"),
            Map.entry("libglib-2.0.so.0", "libglib2.0-0"),
            Map.entry("libgmodule-2.0.so.0", "libglib2.0-0"),
            Map.entry("libgobject-2.0.so.0", "libglib2.0-0"),
            Map.entry("libgpg-error.so.0", "libgpg-error0"),
            Map.entry("liblz4.so.1", "liblz4-1"),
            Map.entry("liblzma.so.5", "liblzma5"),
            Map.entry("libm.so.6", "libc6"),
            Map.entry("libmount.so.1", "libmount1"),
            Map.entry("libp11-kit.so.0", "libp11-kit0"),
            Map.entry("libpam.so.0", "libpam0g"),
            Map.entry("libpcre2-8.so.0", "libpcre2-8-0"),
            Map.entry("libplist-2.0.so.3", "libplist3"),
            Map.entry("libpolkit-agent-1.so.0", "libpolkit-agent-1-0"),
            Map.entry("libpolkit-gobject-1.so.0", "libpolkit-gobject-1-0"),
            Map.entry("libsecret-1.so.0", "libsecret-1-0"),
            Map.entry("libselinux.so.1", "libselinux1"),
            Map.entry("libsodium.so.23", "libsodium23"),
            Map.entry("libsqlite3.so.0", "libsqlite3-0"),
            Map.entry("libstdc++.so.6", "libstdc++6"),
            Map.entry("libsystemd.so.0", "libsystemd0"),
            Map.entry("libudev.so.1", "libudev1"),
            Map.entry("libz.so.1", "zlib1g"),
            Map.entry("libzip.so.4", "libzip4"),
            Map.entry("libzstd.so.1", "libzstd1"));

    private DebianPackages() {}

    /** The package that installs the library of this soname, when it is one the natives use. */
    static Optional<String> providing(String soname) {
        return Optional.ofNullable(BY_SONAME.get(soname));
    }

    /** Every soname known, for the test that asks dpkg about each. */
    static Map<String, String> all() {
        return BY_SONAME;
    }
}
