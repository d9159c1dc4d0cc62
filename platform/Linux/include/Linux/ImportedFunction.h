// SPDX-License-Identifier: Apache-2.0
// ImportedFunction: what one loaded shared library calls for a function it imports from
// another (its GOT entries for that symbol), replaced for as long as a holder lives. For a
// library that does something process-wide we must not let it do inside a JVM, and that offers
// no way to leave it out (GLib's socket class sets SIGPIPE to be ignored when it is first
// made): its call is pointed at our own function, for that library only, and put back after.
// The replacement forwards what it does not change by calling the function itself, not the
// library's entry (which may be a lazy-binding stub).
#pragma once

namespace linuxsys {

class ImportedFunctionReplacement {
  public:
    // library: the loaded library's file name up to its version ("libgio-2.0.so" matches
    // "/usr/lib/x86_64-linux-gnu/libgio-2.0.so.0"); symbol: the imported function's name.
    // When either is not found, nothing is replaced and active() is false.
    ImportedFunctionReplacement(const char* library, const char* symbol, void* replacement);
    ~ImportedFunctionReplacement(); // the library's calls go where they went before
    ImportedFunctionReplacement(const ImportedFunctionReplacement&) = delete;
    ImportedFunctionReplacement& operator=(const ImportedFunctionReplacement&) = delete;

    bool active() const { return count_ > 0; }

  private:
    static constexpr int maxSlots = 4;
    void** slots_[maxSlots] = {};
    void* before_[maxSlots] = {};
    int count_ = 0;
    unsigned long relroStart_ = 0, relroEnd_ = 0;
};

} // namespace linuxsys
