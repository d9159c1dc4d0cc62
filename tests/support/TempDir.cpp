// SPDX-License-Identifier: Apache-2.0
// TempDir: made with mkdtemp, removed recursively.
#include <TestSupport/TempDir.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so the buffer must
    // be writable; path_ is set only after it succeeds.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a failed removal is simply
    // dropped.
    std::filesystem::remove_all(path_, ignored);
}

} // namespace testsupport
