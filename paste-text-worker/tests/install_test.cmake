# Installs the paste worker's component of the build under a prefix: the worker and the pasteboard
# writer, and nothing else, each answering bad usage with 64. Then checks that from a tree where
# they are not built, the component installs nothing and says how to build them.
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DWORK_DIR=<dir> -DBINDIR=<bin>
#         -P install_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(programs vorn-paste-text-worker paste-pasteboard-write)

set(prefix "${WORK_DIR}/prefix")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component paste-text-worker
          --prefix "${prefix}"
  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}\n${errors}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
set(expected "${BINDIR}/paste-pasteboard-write;${BINDIR}/vorn-paste-text-worker")
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the component installed ${installed}, not ${expected}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${prefix}/${BINDIR}/${program}" INPUT_FILE /dev/null
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 64)
    message(FATAL_ERROR "the installed ${program} without arguments ended with ${status}")
  endif()
endforeach()

include("${SOURCE_DIR}/cmake/unbuilt_tree.cmake")
configure_unbuilt_tree("${BUILD_DIR}" "${WORK_DIR}/unbuilt" -DTOLVAR_PROGRAMS=paste-text-worker)
set(prefix "${WORK_DIR}/unbuilt-prefix")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${WORK_DIR}/unbuilt" --component paste-text-worker
          --prefix "${prefix}"
  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
if(status EQUAL 0 OR EXISTS "${prefix}")
  message(FATAL_ERROR "installing the paste worker that is not built was not refused at once")
endif()
foreach(program IN LISTS programs)
  if(NOT errors MATCHES "${program}.*--target [^\n]*${program}")
    message(FATAL_ERROR "the refusal does not say how to build ${program}:\n${errors}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
