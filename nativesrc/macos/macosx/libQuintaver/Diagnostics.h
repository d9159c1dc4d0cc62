// The diagnostics the natives print on the process's standard streams, in their exact words:
// printed by default, silenced for the whole process when the application sets the system
// property quintaver.diagnostics to "off". The setting is read when a native that prints is
// entered (a loop native when its loop starts; its callbacks follow what it read).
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

// Reads the setting anew; call it at the entry of a native that may print.
inline void readDiagnosticsSetting(JNIEnv* env) {
    diagnosticsSilenced.store(systemProperty(env, diagnosticsProperty) == diagnosticsOff,
                              std::memory_order_relaxed);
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
