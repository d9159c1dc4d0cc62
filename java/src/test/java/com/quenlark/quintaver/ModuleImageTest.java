// SPDX-License-Identifier: Apache-2.0
// quintaver.jar as a named module: a small application built against it on a module path and
// linked with jlink into an image of its own, which runs with the natives the jar carries.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlark.testsupport.Assume;
import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Command;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Set;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class ModuleImageTest {
    @TempDir
    Path tmp;

    static Path quintaverJar() {
        return Arrays.stream(System.getProperty("quintaver.classpath").split(":"))
                .filter(entry -> entry.endsWith("/quintaver.jar")).map(Path::of).findFirst().orElseThrow();
    }

    @Test
    void theJarIsANamedModuleExportingTheApiAndTheMacShapedPackages() {
        ModuleDescriptor module = ModuleFinder.of(quintaverJar()).findAll().iterator().next().descriptor();
        assertEquals("com.quenlark.quintaver", module.name());
        assertTrue(!module.isAutomatic());
        assertEquals(Set.of("com.quenlark.quintaver", "com.quenlark.util.macos.macosx",
                        "com.quenlark.util.macos.macosx.diskarbclient", "com.quenlark.util.powermanagement"),
                module.exports().stream().map(ModuleDescriptor.Exports::source).collect(Collectors.toSet()));
    }

    @Test
    void aJlinkImageOfAnApplicationRunsWithTheJarsNatives() throws Exception {
        Path javaHome = Path.of(System.getProperty("java.home"));
        Path jmods = javaHome.resolve("jmods");
        Assume.present(Files.isDirectory(jmods), "the JDK's jmods under " + jmods + " (Debian package openjdk-17-jdk-headless)");
        Path source = Files.createDirectories(tmp.resolve("src/app"));
        Files.writeString(source.resolve("module-info.java"), "module app { requires com.quenlark.quintaver; }\n");
        Files.createDirectories(source.resolve("app"));
        Files.writeString(source.resolve("app/Main.java"), String.join("\n",
                "package app;",
                "import com.quenlark.quintaver.*;",
                "import java.nio.file.Path;",
                "public class Main {",
                "    public static void main(String[] args) throws Exception {",
                "        Availability a = Quintaver.availability();",
                "        System.out.println(\"available \" + a.available() + \" \" + a.explanation());",
                "        System.out.println(\"root is a folder \" + BsdFiles.status(Path.of(\"/\")).isDirectory());",
                "        System.out.println(\"mounts \" + !MountTable.read().isEmpty());",
                "    }",
                "}", ""));
        Path classes = tmp.resolve("classes/app");
        Command.check(javaHome.resolve("bin/javac").toString(), "--module-path", quintaverJar().toString(),
                "-d", classes.toString(), source.resolve("module-info.java").toString(),
                source.resolve("app/Main.java").toString());
        Path image = tmp.resolve("image");
        Command.check(javaHome.resolve("bin/jlink").toString(), "--module-path",
                jmods + ":" + quintaverJar() + ":" + classes, "--add-modules", "app", "--output", image.toString());

        // Nothing but the image: no class path, no library path, a cache of its own.
        ProcessBuilder run = new ProcessBuilder(image.resolve("bin/java").toString(), "-Xcheck:jni",
                "-Djava.library.path=", "-Dquintaver.cache.dir=" + tmp.resolve("cache"), "-m", "app/app.Main")
                .redirectErrorStream(true);
        run.environment().remove("CLASSPATH");
        ChildJvm.Result r = ChildJvm.run(run);
        assertEquals(0, r.exitCode(), r.output());
        assertEquals("available true \nroot is a folder true\nmounts true", r.output().strip());
    }
}
