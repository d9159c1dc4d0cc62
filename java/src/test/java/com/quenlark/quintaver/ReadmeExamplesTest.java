// SPDX-License-Identifier: Apache-2.0
// The README's Java examples compile against quintaver.jar, each as the body of a method with
// the few names it leaves to the reader (a password, an executor...) declared around it.
package com.quenlark.quintaver;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.StringWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class ReadmeExamplesTest {
    /** What an example may use without declaring it. */
    private static final String GIVEN = String.join("\n",
            "    char[] password = new char[0];",
            "    java.util.concurrent.Executor executor = Runnable::run;",
            "    Path path = Path.of(\"/\");",
            "    java.awt.desktop.SystemSleepListener mySystemSleepListener;",
            "    boolean burningADisc() { return false; }",
            "    void saveDocuments() {}",
            "    void reconnect() {}",
            "    void runApplication() {}", "");

    @TempDir
    Path tmp;

    /** The ```java blocks of the README, in order. */
    static List<String> examples(String readme) {
        List<String> blocks = new ArrayList<>();
        StringBuilder block = null;
        for (String line : readme.split("\n", -1)) {
            if (block == null && line.equals("```java")) {
                block = new StringBuilder();
            } else if (block != null && line.equals("```")) {
                blocks.add(block.toString());
                block = null;
            } else if (block != null) {
                block.append(line).append('\n');
            }
        }
        return blocks;
    }

    @Test
    void everyJavaExampleCompiles() throws Exception {
        Path readme = Path.of(System.getProperty("quintaver.sourcedir"), "README.md");
        List<String> examples = examples(Files.readString(readme));
        assertTrue(examples.size() >= 4, "the README's Java examples: " + examples.size());
        List<Path> sources = new ArrayList<>();
        for (int i = 0; i < examples.size(); i++) {
            StringBuilder imports = new StringBuilder(
                    "import com.quenlark.quintaver.*;\nimport java.nio.file.*;\nimport java.util.*;\n");
            StringBuilder body = new StringBuilder();
            for (String line : examples.get(i).split("\n")) {
                (line.startsWith("import ") ? imports : body).append(line).append('\n');
            }
            String name = "Example" + (i + 1);
            Path source = tmp.resolve(name + ".java");
            Files.writeString(source, imports + "@SuppressWarnings(\"unchecked\")\nclass " + name + " {\n" + GIVEN
                    + "    void example() throws Exception {\n" + body + "    }\n}\n");
            sources.add(source);
        }
        JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        List<String> arguments = new ArrayList<>(List.of("-d", tmp.resolve("classes").toString(),
                "-cp", ModuleImageTest.quintaverJar().toString()));
        StringWriter said = new StringWriter();
        int status = javac.getTask(said, null, null, arguments, null,
                javac.getStandardFileManager(null, null, null).getJavaFileObjectsFromPaths(sources)).call() ? 0 : 1;
        assertEquals(0, status, said.toString());
    }
}
