// SPDX-License-Identifier: Apache-2.0
// Reading the java launcher's arguments (see the header).
#include "KeychainJavaLaunch.h"

#include <algorithm>
#include <iterator>

namespace keychain {
namespace {

// Options whose value is the next argument.
constexpr std::string_view withValue[] = {"-cp",
                                          "-classpath",
                                          "--class-path",
                                          "-p",
                                          "--module-path",
                                          "--upgrade-module-path",
                                          "--add-modules",
                                          "--enable-native-access",
                                          "--limit-modules",
                                          "--add-exports",
                                          "--add-opens",
                                          "--add-reads",
                                          "--patch-module",
                                          "--source",
                                          "-d",
                                          "--describe-module"};

// Linear scan of withValue. parseJavaLaunch uses it to skip such an option together with the
// argument after it, so a value like the list after -cp is never taken for the main class.
bool takesValue(std::string_view option) {
    return std::find(std::begin(withValue), std::end(withValue), option) != std::end(withValue);
}

// The three spellings whose value replaces the class path. The last one seen wins, because
// parseJavaLaunch overwrites classPath each time.
bool isClassPathOption(std::string_view option) {
    return option == "-cp" || option == "-classpath" || option == "--class-path";
}

// Options (or their prefixes, for those with an "=" or ":" value) that have other code run.
constexpr std::string_view addingCode[] = {"-javaagent:",
                                           "-agentlib:",
                                           "-agentpath:",
                                           "-Xbootclasspath",
                                           "-p",
                                           "--module-path",
                                           "--upgrade-module-path",
                                           "--add-modules",
                                           "--patch-module",
                                           "-Djava.system.class.loader=",
                                           "-XX:Flags=",
                                           "-XX:VMOptionsFile="};

// A prefix alone is not enough. "-proc" starts with "-p" but is neither "-p" itself nor followed
// by '=', so it does not count. "--module-path=lib" counts by the '=' after the prefix, and
// "-javaagent:a.jar" counts because that prefix ends in ':'. Anything beginning with
// "-Xbootclasspath" counts, whatever follows.
bool addsCode(std::string_view option) {
    for (std::string_view adding : addingCode) {
        if (!option.starts_with(adding)) continue;
        // A whole option, its "--name=value" form, or a prefix that carries its value.
        if (option.size() == adding.size() || adding.back() == '=' || adding.back() == ':' ||
            adding == "-Xbootclasspath" || option[adding.size()] == '=')
            return true;
    }
    return false;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits at every ':' with no limit on entries. An empty entry becomes ".", and that includes a
// leading or trailing ':' and wholly empty text: "a::b:" gives "a", ".", "b", ".".
std::vector<std::string> splitClassPath(std::string_view text) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(':', start);
        // When no ':' is left, npos as the count makes substr take the rest of the text, and the
        // loop returns after that entry.
        std::string_view entry =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        entries.emplace_back(entry.empty() ? std::string_view(".") : entry);
        if (end == std::string_view::npos) return entries;
        start = end + 1;
    }
}

// "a.b.Main" or "a/b/Main" as "a/b/Main.class"; none unless every part is a name.
std::optional<std::string> classFile(std::string_view name) {
    // Every dot becomes a slash first, so "a..b" turns into "a//b" and ".Main" into "/Main", and
    // the checks below refuse both.
    std::string path(name);
    std::replace(path.begin(), path.end(), '.', '/');
    if (path.empty() || path.front() == '/' || path.back() == '/' ||
        path.find("//") != std::string::npos || path.find('\0') != std::string::npos)
        return std::nullopt;
    return path + ".class";
}

} // namespace

// White space outside quotes ends a word. A quote runs to the next quote of the same kind, and
// what lies between, spaces included, joins the current word without the quotes. There are no
// escapes. Example: -Dx="a b"'c' d gives "-Dx=a bc" and "d".
std::vector<std::string> splitOptionsVariable(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i == text.size()) break;
        std::string word;
        while (i < text.size() && !isSpace(text[i])) {
            char c = text[i++];
            if (c != '"' && c != '\'') {
                word += c;
                continue;
            }
            // An unclosed quote takes the rest of the text into the word; min keeps i at
            // text.size() so both loops end.
            size_t close = text.find(c, i);
            if (close == std::string_view::npos) close = text.size();
            word.append(text.substr(i, close - i));
            i = std::min(close + 1, text.size());
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::optional<JavaLaunch> parseJavaLaunch(const std::vector<std::string>& arguments,
                                          const char* optionsVariable,
                                          const char* classPathVariable) {
    // The variable's words go before the arguments, so they are read as if typed first, and a
    // later class path option in the arguments overrides one of theirs.
    std::vector<std::string> all;
    if (optionsVariable) all = splitOptionsVariable(optionsVariable);
    all.insert(all.end(), arguments.begin(), arguments.end());

    std::optional<std::string> classPath;
    // CLASSPATH is only the starting value. Any class path option met before what is run replaces
    // it, even an empty one, which splitClassPath then reads as ".".
    if (classPathVariable) classPath = classPathVariable;
    bool source = false;
    bool adding = false;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& arg = all[i];
        // Tested before anything else, so an option that also takes a value (-p, --module-path) is
        // noted before its value is skipped. Since the loop returns at what is run, only options
        // before it are seen.
        if (addsCode(arg)) adding = true;
        // An argument file could hold any options, so nothing is told once one appears.
        if (arg.starts_with("@")) return std::nullopt;
        if (arg == "-m" || arg == "--module" || arg.starts_with("--module=")) return std::nullopt;
        if (arg == "-jar") {
            // Arguments after the jar name belong to the program and are not read. A missing or
            // empty name gives nothing.
            if (i + 1 >= all.size() || all[i + 1].empty()) return std::nullopt;
            return JavaLaunch{JavaLaunch::Kind::jar, all[i + 1], {}, adding};
        }
        // The value is skipped without being tested by addsCode or the checks below; a missing
        // value gives nothing.
        if (takesValue(arg)) {
            if (i + 1 >= all.size()) return std::nullopt;
            if (isClassPathOption(arg)) classPath = all[i + 1];
            if (arg == "--source") source = true;
            ++i;
            continue;
        }
        if (arg.starts_with("--class-path=")) {
            // 13 is the length of "--class-path=", so only the text after '=' is kept; 18 below is
            // the length of "-Djava.class.path=".
            classPath = arg.substr(13);
            continue;
        }
        if (arg.starts_with("--source=")) {
            source = true;
            continue;
        }
        if (arg.starts_with("-Djava.class.path=")) {
            classPath = arg.substr(18);
            continue;
        }
        // Any other option is skipped alone, including the "--name=value" forms of the
        // value-taking options not matched above.
        if (arg.starts_with("-")) continue;
        if (arg.empty()) return std::nullopt;
        // A source file launch carries no class path.
        if (source || arg.ends_with(".java"))
            return JavaLaunch{JavaLaunch::Kind::sourceFile, arg, {}, adding};
        auto file = classFile(arg);
        if (!file) return std::nullopt;
        // Example: "-cp a:b x.Main" gives target "x/Main.class" and class path "a", "b". With
        // neither an option nor CLASSPATH, the path is just ".".
        return JavaLaunch{JavaLaunch::Kind::mainClass, *file,
                          splitClassPath(classPath.value_or(".")), adding};
    }
    // Reached when every argument was an option, e.g. only "-version".
    return std::nullopt;
}

} // namespace keychain
