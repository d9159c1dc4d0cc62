// SPDX-License-Identifier: Apache-2.0
// KeychainJavaLaunch: what the java launcher was asked to run, read from its arguments as the
// launcher reads them, so that a Java program is known as itself and not as the JVM.
//
// The words of JDK_JAVA_OPTIONS come first (split at white space; single or double quotes
// group, and go), then the arguments. Options come before what is run; those that take the
// next argument as their value (-cp, -classpath, --class-path, -p, --module-path,
// --upgrade-module-path, --add-modules, --enable-native-access, --limit-modules,
// --add-exports, --add-opens, --add-reads, --patch-module, --source, -d, --describe-module)
// are skipped with it, the others (and the "--name=value" forms) alone. What is run is then:
// - "-jar JAR": the jar;
// - a source file: the first argument that is no option, when --source was given or it ends
//   in ".java";
// - a main class: the first argument that is no option ("a.b.Main" or "a/b/Main"), looked for
//   on the class path: the last of -cp, -classpath, --class-path and -Djava.class.path, else
//   CLASSPATH, else ".". Its entries are separated by ':'; an empty one is ".".
// Nothing can be told of a launch with an argument file (@FILE), a module's main class
// (-m, --module), no main class, or a main class that is no binary name.
// Options before what is run that have other code run beside it are noted (addsCode): agents
// (-javaagent:, -agentlib:, -agentpath:), the boot class path (-Xbootclasspath...), modules
// (-p, --module-path, --upgrade-module-path, --add-modules, --patch-module), another system
// class loader (-Djava.system.class.loader=) and flags files (-XX:Flags=, -XX:VMOptionsFile=).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keychain {

struct JavaLaunch {
    enum class Kind { jar, sourceFile, mainClass };
    Kind kind = Kind::mainClass;
    // The jar or the source file as given, or the main class's file in a class path entry:
    // "a/b/Main.class".
    std::string target;
    // The class path's entries in order (mainClass only); "." for the current directory, and
    // wildcards ("lib/*") as given.
    std::vector<std::string> classPath;
    // Whether the options have other code run beside it (above).
    bool addsCode = false;
};

// arguments: the launcher's own, without its name; optionsVariable: JDK_JAVA_OPTIONS,
// classPathVariable: CLASSPATH (null when unset).
std::optional<JavaLaunch> parseJavaLaunch(const std::vector<std::string>& arguments,
                                          const char* optionsVariable,
                                          const char* classPathVariable);

// JDK_JAVA_OPTIONS's words.
std::vector<std::string> splitOptionsVariable(std::string_view text);

} // namespace keychain
