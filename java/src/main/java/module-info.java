// SPDX-License-Identifier: Apache-2.0
// The module quintaver.jar is: the Java API and the Mac-shaped classes, the natives inside.
/**
 * libQuintaver: operating-system services the JDK does not offer, for desktop applications on
 * Linux. {@code com.quenlark.quintaver} is the Java API; the {@code com.quenlark.util} packages
 * hold the classes whose natives follow the Mac platform's calls. The jar carries its native
 * libraries, so a {@code jlink} image of an application holds them too.
 */
module com.quenlark.quintaver {
    // The sleep adapter serves java.awt.desktop's listener: only an application that uses it
    // needs the desktop module, and one that does reads it through this one.
    requires static transitive java.desktop;
    // The user id the library's folders are checked against.
    requires jdk.security.auth;

    exports com.quenlark.quintaver;
    exports com.quenlark.util.macos.macosx;
    exports com.quenlark.util.macos.macosx.diskarbclient;
    exports com.quenlark.util.powermanagement;
}
