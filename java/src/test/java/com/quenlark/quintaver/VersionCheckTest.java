// SPDX-License-Identifier: Apache-2.0
// The library loaded must be of the Java classes' version: one of another version, or one from
// before versions were compared, fails the load of every class, naming both versions.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import com.quenlark.util.macos.macosx.MacOSXNativeFileRoutines;
import com.quenlark.util.macos.macosx.QuintaverLibrary;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class VersionCheckTest {
    @TempDir
    Path tmp;

    /** Prints what the Java API and a Mac-shaped class are told of the library found. */
    public static final class Loading {
        public static void main(String[] args) {
            System.out.println("availability " + Quintaver.availability().available() + ": "
                    + Quintaver.availability().explanation());
            try {
                new MacOSXNativeFileRoutines();
                System.out.println("loaded");
            } catch (UnsatisfiedLinkError e) {
                System.out.println("refused: " + e.getMessage());
            }
        }
    }

    /** A stand-in libQuintaver.so in a folder of its own, made from this C source. */
    private Path library(String name, String source) throws Exception {
        Path folder = Files.createDirectories(tmp.resolve(name));
        Path c = folder.resolve("stand-in.c");
        Files.writeString(c, source);
        String include = System.getProperty("java.home") + "/include";
        Command.check("cc", "-shared", "-fPIC", "-I" + include, "-I" + include + "/linux", "-o",
                folder.resolve("libQuintaver.so").toString(), c.toString());
        return folder;
    }

    private String load(Path folder) throws Exception {
        ChildJvm.Result r = ChildJvm.run(ChildJvm.builder(System.getProperty("quintaver.classpath"),
                folder.toString(), Loading.class));
        assertEquals(0, r.exitCode(), r.output());
        return r.output();
    }

    @Test
    void aLibraryOfAnotherVersionIsRefusedNamingBoth() throws Exception {
        Assume.present(Files.isExecutable(Path.of("/usr/bin/cc")), "a C compiler (/usr/bin/cc)");
        Path other = library("other", String.join("\n",
                "#include <jni.h>",
                "JNIEXPORT jstring JNICALL Java_com_quenlark_util_macos_macosx_QuintaverLibrary_nativeVersion(",
                "    JNIEnv* env, jclass c) { return (*env)->NewStringUTF(env, \"0.0.1-other\"); }", ""));
        Path before = library("before", "int quintaver_stand_in;\n");
        String expected = Quintaver.version();
        record Case(Path folder, String words) {}
        for (Case c : List.of(
                new Case(other, "is version 0.0.1-other, the Java classes are version " + expected
                        + "; load the library of the same version"),
                new Case(before, "is of a version before " + expected + ", the version of the Java classes"))) {
            String output = load(c.folder);
            String where = "libQuintaver.so from java.library.path (" + c.folder.resolve("libQuintaver.so") + ") ";
            assertTrue(output.contains("availability false: " + where + c.words), output);
            assertTrue(output.contains("refused: " + where + c.words), output);
        }
    }

    @Test
    void theBuiltLibraryIsTheClassesVersion() {
        QuintaverLibrary.load();
        assertEquals(Quintaver.version(), QuintaverLibrary.version());
        assertEquals(Quintaver.version(), Quintaver.availability().libraryVersion().orElseThrow());
    }
}
