# Helpers shared by every part of the build.

# The framework stand-ins under platform/, each a shared library built from its own folder. The
# one list the build goes by: the top level adds these folders, and everything written against
# the Mac API (the natives, the benchmark floors, test libraries) links the ones that exist.
# The internal Linux layer beneath them is not a framework and is not in the list.
set(QUINTAVER_FRAMEWORKS System CoreFoundation Mach IOKit DiskArbitration CarbonCore HIToolbox
                         Carbon Security dyld Foundation AppleScriptKit AppKit Cocoa)

# A platform library: platform/<Framework>/ with include/ as its public headers. Shared, as on
# the Mac, so that a process holds one copy of each framework's state (CoreFoundation's handle
# table, Mach's port names...) however many of its libraries link the framework. A framework
# keeps its Mac name (libCoreFoundation.so); an INTERNAL library, which no Mac program would
# name, carries the project's prefix (libQuintaverLinux.so) so it never reads as a system one.
#   quintaver_platform_library(NAME [INTERNAL] SOURCES... [LIBS ...])
function(quintaver_platform_library name)
  cmake_parse_arguments(ARG "INTERNAL" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  # A library that forgets one it calls fails here, not when a process loads it.
  target_link_options(${name} PRIVATE LINKER:--no-undefined)
  # Calls inside a framework go straight to its own functions (CFRelease from CFDictionary),
  # as they did when the frameworks were archives, instead of through the PLT; other libraries
  # still reach every exported symbol.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  target_link_options(${name} PRIVATE LINKER:-Bsymbolic-functions)
  if(ARG_INTERNAL)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME Quintaver${name})
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# Links target against every framework this tree builds; the linker keeps as needed libraries
# only those the target calls.
function(quintaver_link_frameworks target)
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  foreach(framework IN LISTS QUINTAVER_FRAMEWORKS)
    if(TARGET ${framework})
      target_link_libraries(${target} PRIVATE ${framework})
    endif()
  endforeach()
endfunction()

# A JNI library of our own that a JVM loads beside libQuintaver (the benchmark floors, test
# libraries). It links the shared frameworks, never copies of them, so that a handle or a port
# name made through one library names the same object through the other.
#   quintaver_jni_library(NAME SOURCES...)
function(quintaver_jni_library name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PRIVATE ${JNI_INCLUDE_DIRS})
  target_link_options(${name} PRIVATE LINKER:--no-undefined)
  quintaver_link_frameworks(${name})
endfunction()

# A GoogleTest binary run by CTest as one test, labelled "platform".
#   quintaver_gtest(NAME SOURCES... LIBS ... [LABELS ...])
function(quintaver_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "platform;${ARG_LABELS}")
endfunction()

# The fuzz build (preset "fuzz"): everything compiled for libFuzzer with clang, and the fuzz
# targets of fuzz/ added once the platform's targets exist.
if(QUINTAVER_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)
endif()
