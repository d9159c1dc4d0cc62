# SPDX-License-Identifier: Apache-2.0
# The fuzz build: clang with libFuzzer, AddressSanitizer and UBSan. Every library is compiled
# with fuzzer coverage (fuzzer-no-link); only the fuzz targets link libFuzzer's driver. Included
# from Quintaver.cmake at the top level, so the flags reach every target made after it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUINTAVER_FUZZ needs clang++ (libFuzzer): use the fuzz preset")
endif()

# A UBSan finding stops the target like an ASan one, so that it counts as a crash.
set(quintaver_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-fsanitize=fuzzer-no-link ${quintaver_fuzz_sanitizers}
                    -fno-omit-frame-pointer -g)
# The frameworks are shared libraries linked with --no-undefined: they take the sanitizer
# runtime as a shared library too (one copy in the process), found through the RUNPATH.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                OUTPUT_VARIABLE quintaver_clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
add_link_options(${quintaver_fuzz_sanitizers} -shared-libsan
                 LINKER:-rpath,${quintaver_clang_runtime_dir})

# How long each target runs under CTest; ./dev fuzz takes QUINTAVER_FUZZ_SECONDS to change it.
set(QUINTAVER_FUZZ_SECONDS 25 CACHE STRING "Seconds each fuzz target runs under CTest")

# A libFuzzer target run by CTest for QUINTAVER_FUZZ_SECONDS, labelled "fuzz", from the seeds
# in fuzz/corpus/NAME (left untouched: new inputs go to a corpus in the build tree). A crash,
# a leak or a sanitizer report fails the test, and its input lands in fuzz-artifacts/.
#   quintaver_fuzzer(NAME SOURCES... [LIBS ...])
function(quintaver_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/SanitizerOptions.cpp)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(fuzzers ${name})
  set(seeds ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  file(MAKE_DIRECTORY ${corpus} ${artifacts})
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=${QUINTAVER_FUZZ_SECONDS} -timeout=10
                   -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${artifacts}/${name}-
                   ${corpus} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz")
  math(EXPR fuzz_bound "${QUINTAVER_FUZZ_SECONDS} + 120")
  quintaver_test_bound(fuzz.${name} ${fuzz_bound})
endfunction()

add_custom_target(fuzzers)
# The targets name the platform's libraries, which the top level adds later: names of targets
# are resolved when the build is generated.
enable_testing()
add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
