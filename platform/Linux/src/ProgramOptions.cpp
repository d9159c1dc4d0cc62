// SPDX-License-Identifier: Apache-2.0
// --version and --help of every program (<Linux/ProgramOptions.h>).
#include "Linux/ProgramOptions.h"

#include <cstdio>
#include <cstring>

namespace linuxsys {

const char* projectVersion() { return QUINTAVER_VERSION; }

// Answers only a lone --version, --help or -h. For example, "prog --help x" has argc 3 and returns
// nullopt. It returns 1 when stdout could not be written, such as when it is closed, and 0
// otherwise.
std::optional<int> answerStandardOption(int argc, char** argv, const char* program, const char* usage) {
    if (argc != 2) return std::nullopt;
    const char* option = argv[1];
    if (std::strcmp(option, "--version") == 0) {
        std::printf("%s (libQuintaver) %s\n", program, QUINTAVER_VERSION);
    } else if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        std::fputs(usage, stdout);
    } else {
        return std::nullopt;
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

} // namespace linuxsys
