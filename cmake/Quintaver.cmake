# SPDX-License-Identifier: Apache-2.0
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

# Bounds a test: CTest's TIMEOUT of SECONDS, its last resort (it kills the test's own process
# alone, with SIGKILL, so nothing of the test can clean up), and QUINTAVER_TEST_SECONDS a little
# below it, the bound the test's wrappers keep (the sessions, run-junit): they end what they
# started, keep their logs and pictures, and clean up. Every test gets one; also the record of
# reruns for named faults of services we do not own (QUINTAVER_RERUN_LOG).
#   quintaver_test_bound(TEST SECONDS)
function(quintaver_test_bound name seconds)
  math(EXPR inner "${seconds} - ${seconds} / 10 - 10")
  set_property(TEST ${name} PROPERTY TIMEOUT ${seconds})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
               "QUINTAVER_TEST_SECONDS=${inner}"
               "QUINTAVER_RERUN_LOG=${CMAKE_BINARY_DIR}/artifacts/reruns.log")
endfunction()

# A GoogleTest binary run by CTest as one test, labelled "platform", bounded by TIMEOUT seconds
# (120 unless given).
#   quintaver_gtest(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT SECONDS])
function(quintaver_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE QuintaverTestMain ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "platform;${ARG_LABELS}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  quintaver_test_bound(${name} ${ARG_TIMEOUT})
endfunction()

# The install layout, relative to the prefix. The frameworks and the internal Linux layer are
# the project's private libraries, in a folder of their own under the architecture's library
# directory; libQuintaver, the one library a JVM loads by name, sits in the folder where JVMs look
# for JNI libraries and reaches the frameworks through its RUNPATH. Units go where systemd reads
# a package's units.
set(QUINTAVER_INSTALL_FRAMEWORKDIR ${CMAKE_INSTALL_LIBDIR}/quintaver)
set(QUINTAVER_INSTALL_JNIDIR ${CMAKE_INSTALL_LIBDIR}/jni)
# systemd's units: Debian 12's own folder, /lib/systemd/system, when installing under /usr (where
# its packages and dh_installsystemd put them); below the prefix otherwise.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUINTAVER_INSTALL_UNITDIR /lib/systemd/system)
else()
  set(QUINTAVER_INSTALL_UNITDIR lib/systemd/system)
endif()

# A RUNPATH that reaches the frameworks' install folder from the install folder DIR (relative to
# the prefix), through $ORIGIN, so the installed tree works wherever it is unpacked.
#   quintaver_framework_runpath(DIR OUTVAR)
function(quintaver_framework_runpath dir out)
  file(RELATIVE_PATH relative /${dir} /${QUINTAVER_INSTALL_FRAMEWORKDIR})
  if(relative STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

# Gives TARGET one RUNPATH for the build tree and the installed tree alike, so nothing is
# rewritten on install: CMake's in-place rewrite pads the build tree's RUNPATH with empty
# entries, which the loader reads as the current directory. RUNPATH lists the installed
# folder's entry first; in the build tree that folder does not exist and the build's entry
# (BUILD, relative to $ORIGIN or absolute) is taken.
#   quintaver_set_runpath(TARGET INSTALLED [BUILD])
function(quintaver_set_runpath target installed)
  set(runpath ${installed} ${ARGN})
  list(REMOVE_DUPLICATES runpath)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
endfunction()

# The shared libraries this tree builds beneath libQuintaver: the Linux layer and every framework
# of QUINTAVER_FRAMEWORKS that is a shared library (dyld is linked into its callers).
#   quintaver_shared_libraries(OUTVAR)
function(quintaver_shared_libraries out)
  set(libraries)
  foreach(library IN ITEMS Linux ${QUINTAVER_FRAMEWORKS})
    if(TARGET ${library})
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        list(APPEND libraries ${library})
      endif()
    endif()
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

# The architecture the libraries are built for, as Java names it in os.arch (amd64, aarch64):
# the jar carries them under META-INF/native/linux-<that name>/.
#   quintaver_java_arch(OUTVAR)
function(quintaver_java_arch out)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    set(${out} amd64 PARENT_SCOPE)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
    set(${out} x86 PARENT_SCOPE)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(${out} aarch64 PARENT_SCOPE)
  else()
    set(${out} ${CMAKE_SYSTEM_PROCESSOR} PARENT_SCOPE)
  endif()
endfunction()

# The install rule of every shared framework (and the Linux layer), called once at the top level
# after the platform's folders, so a framework added to QUINTAVER_FRAMEWORKS is installed
# without a rule of its own. They find each other through RUNPATH $ORIGIN.
function(quintaver_install_frameworks)
  quintaver_shared_libraries(libraries)
  foreach(library IN LISTS libraries)
    quintaver_set_runpath(${library} "$ORIGIN")
    install(TARGETS ${library} LIBRARY DESTINATION ${QUINTAVER_INSTALL_FRAMEWORKDIR})
  endforeach()
endfunction()

# Installs an executable in DESTINATION (relative to the prefix) with a RUNPATH that finds the
# frameworks from there.
#   quintaver_install_program(TARGET DESTINATION)
function(quintaver_install_program target destination)
  quintaver_framework_runpath(${destination} runpath)
  quintaver_set_runpath(${target} "${runpath}" "$ORIGIN/../lib")
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
endfunction()

# A daemon: the executable in sbin and its systemd unit. UNIT is a template beside the caller's
# CMakeLists.txt, named after the unit with ".in" added (diskarbitrationd.service.in); it is
# configured with @ONLY, so it names the installed executable as
# @CMAKE_INSTALL_FULL_SBINDIR@/<daemon>. The package's dh_installsystemd finds the installed unit
# and enables, starts, stops and disables it, so a new daemon needs nothing in debian/ but its
# line in quintaver-daemons.install.
#   quintaver_install_daemon(TARGET UNIT)
function(quintaver_install_daemon target unit)
  quintaver_install_program(${target} ${CMAKE_INSTALL_SBINDIR})
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/${unit})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${unit}.in ${configured} @ONLY)
  install(FILES ${configured} DESTINATION ${QUINTAVER_INSTALL_UNITDIR})
endfunction()

# The fuzz build (preset "fuzz"): everything compiled for libFuzzer with clang, and the fuzz
# targets of fuzz/ added once the platform's targets exist.
if(QUINTAVER_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)
endif()
