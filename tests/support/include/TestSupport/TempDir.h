// SPDX-License-Identifier: Apache-2.0
// TempDir: a fresh directory for one test, removed with everything in it when it goes.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
  public:
    // Makes <temp>/<prefix>-XXXXXX; throws std::system_error when it cannot.
    explicit TempDir(std::string_view prefix = "quintaver-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the directory, as a string for C calls.
    std::string file(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

} // namespace testsupport
