// SPDX-License-Identifier: Apache-2.0
// The edge where this library's calls turn Linux's errno into the Mac's.
#pragma once

namespace macos::detail {

// Opened first thing in each of this library's calls: the code inside works with Linux's
// errno, and when the outermost scope on the thread closes, an errno set inside becomes the
// Mac's number. Scopes opened inside it (one call made by another) leave errno alone, so a
// value is translated once. errno is cleared on entry so that only what the call itself set
// is translated; a call that sets nothing gives the caller's errno back.
class MacErrnoScope {
  public:
    MacErrnoScope();
    ~MacErrnoScope();
    MacErrnoScope(const MacErrnoScope&) = delete;
    MacErrnoScope& operator=(const MacErrnoScope&) = delete;

  private:
    bool outermost_;
    int callerErrno_;
};

} // namespace macos::detail
