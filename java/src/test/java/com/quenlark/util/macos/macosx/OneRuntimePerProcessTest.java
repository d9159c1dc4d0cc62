// SPDX-License-Identifier: Apache-2.0
// Handles and registry objects shared between libQuintaver and a second library in one JVM.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import org.junit.jupiter.api.Test;

/**
 * Two of our libraries in one JVM share the frameworks' state: a CoreFoundation handle or an
 * IOKit object made through one names the same object through the other, and is gone in both
 * once released through either. A library carrying copies of the frameworks would hold a handle
 * table and port names of its own, where the other's references resolve to nothing.
 */
class OneRuntimePerProcessTest {
    private static final MacOSXNativeRegistryRoutines io = new MacOSXNativeRegistryRoutines();

    @Test
    void aHandleMadeThroughLibQuintaverResolvesInTheSecondLibrary() {
        int string = io.CFStringCreate("made through libQuintaver");
        assertNotEquals(0, string);
        assertEquals("made through libQuintaver", SecondLibrary.stringValue(string));
        io.CFRelease(string);
        assertNull(SecondLibrary.stringValue(string), "released through libQuintaver");
    }

    @Test
    void aHandleMadeInTheSecondLibraryResolvesThroughLibQuintaver() {
        int string = SecondLibrary.createString("made in the second library");
        assertNotEquals(0, string);
        assertEquals("made in the second library", io.CFStringGetValue(string));
        io.CFRelease(string);
        assertNull(SecondLibrary.stringValue(string), "released through libQuintaver");
    }

    @Test
    void aRegistryEntryFromLibQuintaverHasItsNameInTheSecondLibrary() {
        int master = io.getMasterPort();
        int root = io.IORegistryGetRootEntry(master);
        assertNotEquals(0, root);
        String name = io.IORegistryEntryGetName(root);
        assertNotNull(name);
        assertEquals(name, SecondLibrary.registryEntryName(root));
        io.IOObjectRelease(root);
        io.mach_port_deallocate(master);
    }
}
