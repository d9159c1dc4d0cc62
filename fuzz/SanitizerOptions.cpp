// SPDX-License-Identifier: Apache-2.0
// Sanitizer settings built into every fuzz target, so that running one by hand needs no
// environment. The frameworks share one sanitizer runtime as a shared library; libFuzzer's
// link puts libstdc++ ahead of it among the needed libraries, which is harmless (libstdc++
// defines no allocator the runtime intercepts) but trips the runtime's link-order check.
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}
