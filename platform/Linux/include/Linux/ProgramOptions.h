// SPDX-License-Identifier: Apache-2.0
// The options every program of the project answers alike: --version (the program's name, the
// project and its version) and --help or -h (the program's usage), each on standard output.
#pragma once

#include <optional>

namespace linuxsys {

// When ARGV holds only --version, --help or -h, prints the answer on standard output and gives
// the status the program exits with (0, or 1 when standard output could not be written);
// otherwise nothing is printed and nothing is given. USAGE is the full help text.
std::optional<int> answerStandardOption(int argc, char** argv, const char* program, const char* usage);

// The project's version these binaries were built as ("0.1.0").
const char* projectVersion();

} // namespace linuxsys
