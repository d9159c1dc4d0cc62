// SPDX-License-Identifier: Apache-2.0
// The diagnostics the natives print on the process's standard streams, in their exact words:
// printed by default, silenced for the whole process when the application sets the system
// property quintaver.diagnostics to "off" (on its command line, or before the first native that
// prints runs: the setting is read once, when the first of them is entered).
#pragma once
#include "JNIFrame.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace jni {

// The system property that silences the diagnostics, and the value that does.
inline constexpr const char* diagnosticsProperty = "quintaver.diagnostics";
inline constexpr const char* diagnosticsOff = "off";

inline std::atomic<bool> diagnosticsSilenced{false};
inline std::atomic<bool> diagnosticsSettingRead{false};

// Reads the setting the first time; call it at the entry of a native that may print. Once a
// process: a loop native run again and again must not ask the VM each time (a property read
// from a native costs the VM memory a sanitizer build shows growing). Two first calls at once
// both read it, and find the same.
inline void readDiagnosticsSetting(JNIEnv* env) {
    if (diagnosticsSettingRead.load(std::memory_order_acquire)) return;
    diagnosticsSilenced.store(systemProperty(env, diagnosticsProperty) == diagnosticsOff,
                              std::memory_order_relaxed);
    diagnosticsSettingRead.store(true, std::memory_order_release);
}

inline bool diagnosticsOn() {
    return !diagnosticsSilenced.load(std::memory_order_relaxed);
}

// printf on standard output, unless silenced.
__attribute__((format(printf, 1, 2))) inline void diagnostic(const char* format, ...) {
    if (!diagnosticsOn()) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

// Standard output flushed, as the diagnostics that must reach it at once are.
inline void flushDiagnostics() {
    if (diagnosticsOn()) std::fflush(stdout);
}

// A line on standard error, unless silenced.
inline void diagnosticError(const char* line) {
    if (diagnosticsOn()) std::fputs(line, stderr);
}

// After a call into Java from a platform callback: an exception the Java method threw is
// described on standard error (unless silenced) and cleared, so that the next JNI call is
// defined and later events are still delivered.
inline void describeAndClearException(JNIEnv* env) {
    if (!env->ExceptionCheck()) return;
    if (diagnosticsOn()) env->ExceptionDescribe();
    env->ExceptionClear();
}

} // namespace jni
