# SPDX-License-Identifier: Apache-2.0
# The natives quintaver.jar carries for architectures other than this machine's, cross-built.
#
# A natives-only build (QUINTAVER_NATIVES_ONLY, the "aarch64" preset) builds libQuintaver and the
# frameworks it links, nothing else, and its target "natives" stages them as the jar carries them:
# QUINTAVER_NATIVES_STAGE/META-INF/native/linux-<os.arch>/ with libraries.sha256
# (cmake/StageNatives.cmake), touching natives.stamp in its build tree whenever it restages.
#
# The default build packs them: for each preset named in QUINTAVER_CROSS_NATIVES, a tree of that
# preset under <build>/cross/<preset> stages into the jar's own stage, beside this machine's
# libraries, before the jar is packed (quintaver_cross_natives, called by java/). Such a preset is
# named after its architecture as Java names it (aarch64): tests/cross checks linux-<preset>/.

option(QUINTAVER_NATIVES_ONLY "Build only the native libraries quintaver.jar carries" OFF)
set(QUINTAVER_CROSS_NATIVES "" CACHE STRING
    "Presets whose natives quintaver.jar carries beside this machine's (e.g. aarch64)")

if(QUINTAVER_NATIVES_ONLY)
  set(QUINTAVER_NATIVES_STAGE ${CMAKE_BINARY_DIR}/natives CACHE PATH
      "Where the target natives stages the libraries (META-INF/native/linux-<os.arch>/ below it)")
endif()

# The target "natives" of a natives-only build, after libQuintaver's folder is added.
function(quintaver_natives_target)
  quintaver_java_arch(arch)
  set(stage ${QUINTAVER_NATIVES_STAGE}/META-INF/native/linux-${arch})
  set(stamp ${CMAKE_BINARY_DIR}/natives.stamp)
  quintaver_shared_libraries(libraries)
  list(TRANSFORM libraries REPLACE "(.+)" "$<TARGET_FILE:\\1>" OUTPUT_VARIABLE library_files)
  add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:Quintaver> -DSTAGE=${stage}
              -DSTRIP=${CMAKE_STRIP} -P ${CMAKE_SOURCE_DIR}/cmake/StageNatives.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS $<TARGET_FILE:Quintaver> ${library_files} ${CMAKE_SOURCE_DIR}/cmake/StageNatives.cmake
      COMMENT "Staging the linux-${arch} natives in ${QUINTAVER_NATIVES_STAGE}")
  add_custom_target(natives ALL DEPENDS ${stamp})
endfunction()

# For each preset of QUINTAVER_CROSS_NATIVES, a target natives-<preset> that configures (once)
# and builds its tree, staging its natives into STAGE (a folder holding META-INF/native/). OUTVAR
# receives the stamps that change when they are restaged, for the jar to depend on.
#   quintaver_cross_natives(STAGE OUTVAR)
function(quintaver_cross_natives stage out)
  set(stamps)
  foreach(preset IN LISTS QUINTAVER_CROSS_NATIVES)
    set(tree ${CMAKE_BINARY_DIR}/cross/${preset})
    # The preset's tree is configured here once; afterwards its own build reconfigures it when
    # the project's CMake files change.
    add_custom_command(
        OUTPUT ${tree}/build.ninja
        COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${tree} -DQUINTAVER_NATIVES_STAGE=${stage}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "Configuring the ${preset} natives in ${tree}"
        VERBATIM)
    add_custom_target(natives-${preset}
        COMMAND ${CMAKE_COMMAND} --build ${tree} --target natives
        DEPENDS ${tree}/build.ninja
        BYPRODUCTS ${tree}/natives.stamp
        COMMENT "Building the ${preset} natives"
        USES_TERMINAL)
    list(APPEND stamps ${tree}/natives.stamp)
  endforeach()
  set(${out} ${stamps} PARENT_SCOPE)
endfunction()
