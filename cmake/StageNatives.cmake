# SPDX-License-Identifier: Apache-2.0
# Script (cmake -P): stages the native libraries that quintaver.jar carries. Starting from
# libQuintaver, it follows the needed libraries that lie in the build's library folder (the
# frameworks it needs and theirs), copies each without debug information into one folder, and
# writes the index the loader checks them by: "<sha256>  <file name>" a line, libQuintaver first.
#   cmake -DLIBRARY=<libQuintaver.so> -DSTAGE=<folder> -DSTRIP=<strip> -P StageNatives.cmake
foreach(variable IN ITEMS LIBRARY STAGE STRIP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "StageNatives: ${variable} is not set")
  endif()
endforeach()

cmake_path(GET LIBRARY PARENT_PATH library_dir)
file(GET_RUNTIME_DEPENDENCIES
     LIBRARIES ${LIBRARY}
     RESOLVED_DEPENDENCIES_VAR resolved
     UNRESOLVED_DEPENDENCIES_VAR unresolved
     POST_INCLUDE_REGEXES "^${library_dir}/"
     POST_EXCLUDE_REGEXES ".*")
if(unresolved)
  message(FATAL_ERROR "StageNatives: ${LIBRARY} needs ${unresolved}, found nowhere")
endif()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(index "")
list(SORT resolved)
foreach(library IN ITEMS ${LIBRARY} ${resolved})
  cmake_path(GET library FILENAME name)
  execute_process(COMMAND ${STRIP} --strip-debug -o ${STAGE}/${name} ${library}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "StageNatives: ${STRIP} failed on ${library}")
  endif()
  # Extracted, the libraries lie side by side and find each other there alone.
  file(RPATH_SET FILE ${STAGE}/${name} NEW_RPATH "$ORIGIN")
  file(SHA256 ${STAGE}/${name} hash)
  string(APPEND index "${hash}  ${name}\n")
endforeach()
file(WRITE ${STAGE}/libraries.sha256 "${index}")
