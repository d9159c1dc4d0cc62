# SPDX-License-Identifier: Apache-2.0
# Debian's build flags (dpkg-buildflags with every hardening feature: fortified functions, the
# stack protector, read-only relocations bound at load, format checks) on every binary this
# tree compiles and links, so the tree the tests run and the one the packages are made of
# (debian/rules can reuse it) are built alike. Skipped in the sanitize and fuzz builds, whose
# instrumentation the fortified functions would get in the way of, and in a tree debian/rules
# configures itself (-DQUINTAVER_DEBIAN_BUILDFLAGS=OFF), which takes the same flags from the
# environment debhelper sets.
# Included by the top-level CMakeLists.txt right after project().

option(QUINTAVER_DEBIAN_BUILDFLAGS "Compile and link with Debian's hardening flags (dpkg-buildflags)" ON)

if(QUINTAVER_DEBIAN_BUILDFLAGS AND NOT QUINTAVER_SANITIZE AND NOT QUINTAVER_FUZZ)
  find_program(QUINTAVER_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT QUINTAVER_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (dpkg-dev) is missing: scripts/setup installs it, or "
                        "configure with -DQUINTAVER_DEBIAN_BUILDFLAGS=OFF")
  endif()
  # The flags of the architecture built for (a cross tree's toolchain names its multiarch).
  set(host_arch)
  if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "aarch64-linux-gnu")
    set(host_arch DEB_HOST_ARCH=arm64)
  elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "x86_64-linux-gnu")
    set(host_arch DEB_HOST_ARCH=amd64)
  endif()
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    # Run from the source folder, so file names in the debug information are relative to it.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${host_arch}
                ${QUINTAVER_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(debian_${kind} ${flags})
  endforeach()
  add_compile_options(${debian_CPPFLAGS} "$<$<COMPILE_LANGUAGE:CXX>:${debian_CXXFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:C>:${debian_CFLAGS}>")
  add_link_options(${debian_LDFLAGS})
endif()
