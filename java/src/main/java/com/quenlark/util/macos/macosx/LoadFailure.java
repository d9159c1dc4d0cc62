// SPDX-License-Identifier: Apache-2.0
// What a failed System.load of libQuintaver means, read from the dynamic loader's message: a
// system library missing or too old (named with its Debian package), a framework missing beside
// the library, or a folder the system will not run code from.
package com.quenlark.util.macos.macosx;

import java.util.Collection;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * A failed load, classified. {@link System#load} reports the dynamic loader's message after the
 * library's path: {@code "<path>: libsecret-1.so.0: cannot open shared object file: No such
 * file or directory"}, {@code "<path>: <path>: failed to map segment from shared object"},
 * {@code "<path>: /lib/.../libstdc++.so.6: version `GLIBCXX_3.4.32' not found (required by
 * <path>)"}.
 */
record LoadFailure(Kind kind, String library, String detail) {
    enum Kind {
        /** A library it needs was found nowhere; {@link #library} is its soname. */
        MISSING,
        /** A library it needs is older than the one it was built against; {@link #library} is its path. */
        TOO_OLD,
        /** The system refused to map the library as code (noexec, a security policy). */
        NOT_RUNNABLE,
        /** Anything else: {@link #detail} is the loader's message. */
        OTHER
    }

    private static final Pattern MISSING_LIBRARY =
            Pattern.compile("([^\\s:/]+): cannot open shared object file: No such file or directory");
    private static final Pattern TOO_OLD_LIBRARY = Pattern.compile("([^\\s:]+): (version `[^']+' not found)");
    private static final Pattern NOT_RUNNABLE_LIBRARY = Pattern.compile(
            "failed to map segment from shared object|cannot (?:change|apply additional) memory protections?");

    static LoadFailure of(UnsatisfiedLinkError error) {
        String message = String.valueOf(error.getMessage());
        Matcher m = MISSING_LIBRARY.matcher(message);
        if (m.find()) {
            return new LoadFailure(Kind.MISSING, m.group(1), message);
        }
        m = TOO_OLD_LIBRARY.matcher(message);
        if (m.find()) {
            return new LoadFailure(Kind.TOO_OLD, m.group(1), m.group(2));
        }
        m = NOT_RUNNABLE_LIBRARY.matcher(message);
        if (m.find()) {
            return new LoadFailure(Kind.NOT_RUNNABLE, null, m.group());
        }
        return new LoadFailure(Kind.OTHER, null, message);
    }

    /**
     * Why {@code path} could not be loaded and what to do about it, as one sentence.
     *
     * @param frameworks the file names of the frameworks that come with libQuintaver (the
     *     jar's index), which lie beside it rather than being installed
     */
    String explain(String path, Collection<String> frameworks) {
        String name = System.mapLibraryName(QuintaverLibrary.NAME);
        return switch (kind) {
            case MISSING -> {
                if (frameworks.contains(library) || !library.contains(".so.")) {
                    yield path + " needs the framework " + library + ", which is not in " + parentOf(path)
                            + " (nor where the library's RUNPATH leads): the folder must hold " + name
                            + " and the frameworks that come with it";
                }
                yield path + " needs " + library + ", which is not installed: "
                        + DebianPackages.providing(library)
                                .map(p -> "install the Debian package " + p + " (apt install " + p + ")")
                                .orElse("install the Debian package that provides it (apt-file search "
                                        + library + " names it)");
            }
            case TOO_OLD -> {
                String soname = library.substring(library.lastIndexOf('/') + 1);
                yield library + " is older than " + path + " needs (" + detail + "): "
                        + DebianPackages.providing(soname)
                                .map(p -> "upgrade the Debian package " + p)
                                .orElse("upgrade the Debian package that provides it");
            }
            case NOT_RUNNABLE -> path + " cannot be run from there (" + detail
                    + "): its file system is mounted noexec, or a security policy forbids running code from it";
            case OTHER -> detail;
        };
    }

    /** Whether another folder may do better: the failure lies in where the library is, not in what it needs. */
    boolean folderAtFault() {
        return kind == Kind.NOT_RUNNABLE;
    }

    private static String parentOf(String path) {
        int slash = path.lastIndexOf('/');
        return slash <= 0 ? "/" : path.substring(0, slash);
    }
}
