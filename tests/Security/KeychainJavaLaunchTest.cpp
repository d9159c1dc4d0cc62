// SPDX-License-Identifier: Apache-2.0
// What the java launcher runs, read from its arguments: the jar, the source file, or the main
// class and the class path it is looked for on (the reading a Java program's name rests on).
#include "KeychainJavaLaunch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using keychain::JavaLaunch;
using keychain::parseJavaLaunch;
using Kind = JavaLaunch::Kind;

namespace {

// One launch to read: the launcher's arguments without the launcher itself, the two environment
// variables parseJavaLaunch also reads (null in rows where that variable is unset), and the
// expected reading, or nullopt where parseJavaLaunch must give none.
struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* options;   // JDK_JAVA_OPTIONS
    const char* classPath; // CLASSPATH
    std::optional<JavaLaunch> expected;
};

// Expected reading of a main-class launch: the target is the class file's path inside a class-path
// entry, so com.example.Main and com/example/Main both become com/example/Main.class; addsCode
// keeps the member's default, the value that rows whose options load no other code expect.
JavaLaunch mainClass(const char* file, std::vector<std::string> classPath) {
    return {Kind::mainClass, file, std::move(classPath)};
}

// Expected reading of a -jar launch whose options load code beside the jar (an agent, the boot
// class path, a patched module or module path, another system class loader, a flags or options
// file): addsCode is true and the class path stays empty, as -jar ignores -cp.
JavaLaunch withCode(const char* jar) {
    return {Kind::jar, jar, {}, true};
}

} // namespace

// Each row goes through parseJavaLaunch once and is compared field by field with its expectation.
TEST(JavaLaunch, ReadsWhatTheLauncherRuns) {
    // Worked readings from the rows: -cp first, then -Djava.class.path=second, leaves {second}, so
    // the last class path wins; ':a:' splits into '.', 'a', '.'; JDK_JAVA_OPTIONS is read before
    // the arguments, so '-cp env' then '-cp args' leaves {args}; everything after the main class,
    // the jar or the source file belongs to the program, so a later -javaagent or -jar changes
    // nothing; an @ argument file, a module launch, a missing or empty value, and a class name
    // with an empty part, a leading dot, a trailing slash or '..' give no reading.
    const Case cases[] = {
        {"a main class on -cp",
         {"-cp", "a.jar:classes", "com.example.Main"},
         nullptr,
         nullptr,
         mainClass("com/example/Main.class", {"a.jar", "classes"})},
        {"slashes in the class name",
         {"-classpath", "x", "com/example/Main"},
         nullptr,
         nullptr,
         mainClass("com/example/Main.class", {"x"})},
        {"--class-path=",
         {"--class-path=q:r", "M"},
         nullptr,
         nullptr,
         mainClass("M.class", {"q", "r"})},
        {"the last class path wins",
         {"-cp", "first", "-Djava.class.path=second", "M"},
         nullptr,
         nullptr,
         mainClass("M.class", {"second"})},
        {"empty entries are the current directory",
         {"-cp", ":a:", "M"},
         nullptr,
         nullptr,
         mainClass("M.class", {".", "a", "."})},
        {"CLASSPATH without -cp", {"M"}, nullptr, "env.jar", mainClass("M.class", {"env.jar"})},
        {"-cp over CLASSPATH",
         {"--class-path", "opt", "M"},
         nullptr,
         "env.jar",
         mainClass("M.class", {"opt"})},
        {"no class path at all", {"M"}, nullptr, nullptr, mainClass("M.class", {"."})},
        {"options with and without values (modules added: other code)",
         {"-Xcheck:jni", "-Dk=v", "--add-opens", "java.base/java.lang=ALL-UNNAMED", "-p", "mods",
          "--add-modules=ALL-SYSTEM", "-splash:s.png", "--enable-preview", "-cp", "c", "M"},
         nullptr,
         nullptr,
         JavaLaunch{Kind::mainClass, "M.class", {"c"}, true}},
        {"options that add no code",
         {"-Xcheck:jni", "-Xmx1g", "-Dk=v", "-Djava.library.path=lib", "--add-opens", "a/b=c",
          "-jar", "app.jar"},
         nullptr,
         nullptr,
         JavaLaunch{Kind::jar, "app.jar", {}}},
        {"an agent",
         {"-javaagent:a.jar", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"a native agent by name",
         {"-agentlib:jdwp=transport=dt_socket", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"a native agent by path",
         {"-agentpath:/tmp/a.so", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"the boot class path",
         {"-Xbootclasspath/a:x.jar", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"a patched module",
         {"--patch-module", "java.base=x", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"a patched module, one word",
         {"--patch-module=java.base=x", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"a module path",
         {"--module-path", "mods", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"another system class loader",
         {"-Djava.system.class.loader=x.Loader", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"a flags file", {"-XX:Flags=f", "-jar", "app.jar"}, nullptr, nullptr, withCode("app.jar")},
        {"an options file",
         {"-XX:VMOptionsFile=f", "-jar", "app.jar"},
         nullptr,
         nullptr,
         withCode("app.jar")},
        {"an agent in JDK_JAVA_OPTIONS",
         {"-jar", "app.jar"},
         "-javaagent:a.jar",
         nullptr,
         withCode("app.jar")},
        {"an agent among the program's own arguments",
         {"-jar", "app.jar", "-javaagent:a.jar"},
         nullptr,
         nullptr,
         JavaLaunch{Kind::jar, "app.jar", {}}},
        {"the program's own arguments",
         {"M", "-jar", "x.jar", "@file"},
         nullptr,
         nullptr,
         mainClass("M.class", {"."})},
        {"-jar",
         {"-Xmx1g", "-cp", "ignored", "-jar", "app.jar", "-cp", "y"},
         nullptr,
         nullptr,
         JavaLaunch{Kind::jar, "app.jar", {}}},
        {"a source file",
         {"-cp", "c", "Hello.java", "arg"},
         nullptr,
         nullptr,
         JavaLaunch{Kind::sourceFile, "Hello.java", {}}},
        {"--source names a source file",
         {"--source", "17", "script"},
         nullptr,
         nullptr,
         JavaLaunch{Kind::sourceFile, "script", {}}},
        {"JDK_JAVA_OPTIONS first, quotes grouping",
         {"M"},
         " -cp 'a b.jar':\"c d\"\t-Dx=1 ",
         nullptr,
         mainClass("M.class", {"a b.jar", "c d"})},
        {"JDK_JAVA_OPTIONS before the arguments",
         {"-cp", "args", "M"},
         "-cp env",
         nullptr,
         mainClass("M.class", {"args"})},
        {"an argument file", {"@options", "M"}, nullptr, nullptr, std::nullopt},
        {"an argument file in JDK_JAVA_OPTIONS", {"M"}, "@options", nullptr, std::nullopt},
        {"a module's main class", {"-m", "mod/com.example.Main"}, nullptr, nullptr, std::nullopt},
        {"--module=", {"--module=mod"}, nullptr, nullptr, std::nullopt},
        {"nothing to run", {"-version"}, nullptr, nullptr, std::nullopt},
        {"no arguments", {}, nullptr, nullptr, std::nullopt},
        {"-cp without its value", {"-cp"}, nullptr, nullptr, std::nullopt},
        {"-jar without its jar", {"-jar"}, nullptr, nullptr, std::nullopt},
        {"an empty jar", {"-jar", ""}, nullptr, nullptr, std::nullopt},
        {"an empty source file", {"--source", "17", ""}, nullptr, nullptr, std::nullopt},
        {"an empty part", {"a..Main"}, nullptr, nullptr, std::nullopt},
        {"a leading dot", {".Main"}, nullptr, nullptr, std::nullopt},
        {"a trailing slash", {"a/"}, nullptr, nullptr, std::nullopt},
        {"a way up", {"../Main"}, nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the row in every failure below, since the rows otherwise look alike in gtest's
        // output.
        SCOPED_TRACE(c.what);
        auto got = parseJavaLaunch(c.arguments, c.options, c.classPath);
        // ASSERT ends the whole test at the first row whose presence differs, which keeps the
        // dereferences of got and c.expected below from touching an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // Both are empty: the row expected no reading and got none.
        if (!got) continue;
        // Kinds are compared as int so that a failure prints a number for the enum.
        EXPECT_EQ(static_cast<int>(got->kind), static_cast<int>(c.expected->kind));
        // Checking field by field names the exact field that differs in a failing row.
        EXPECT_EQ(got->target, c.expected->target);
        EXPECT_EQ(got->classPath, c.expected->classPath);
        EXPECT_EQ(got->addsCode, c.expected->addsCode);
    }
}
