// SPDX-License-Identifier: Apache-2.0
// Fuzzes the reading of the java launcher's command line, which the program being named wrote
// itself: the input's NUL-separated pieces are JDK_JAVA_OPTIONS, CLASSPATH and the arguments.
// What is read must be something to look for: a target, and for a main class a class file
// name without a way out of its class path entry, and a class path.
#include "KeychainJavaLaunch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\0', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const char* options = pieces.size() > 0 ? pieces[0].c_str() : nullptr;
    const char* classPath = pieces.size() > 1 ? pieces[1].c_str() : nullptr;
    std::vector<std::string> arguments;
    if (pieces.size() > 2) arguments.assign(pieces.begin() + 2, pieces.end());

    auto launch = keychain::parseJavaLaunch(arguments, options, classPath);
    keychain::splitOptionsVariable(text);
    if (!launch) return 0;
    if (launch->target.empty()) std::abort();
    if (launch->kind == keychain::JavaLaunch::Kind::mainClass) {
        const std::string& file = launch->target;
        if (launch->classPath.empty() || !file.ends_with(".class") || file.front() == '/' ||
            file.find("//") != std::string::npos || file.find('\0') != std::string::npos)
            std::abort();
        for (const std::string& entry : launch->classPath)
            if (entry.empty()) std::abort();
    }
    return 0;
}
