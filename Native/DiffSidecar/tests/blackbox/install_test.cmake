# Installs the sidecar's component of the build under PREFIX, as `cmake --install` lays it out,
# and answers a handshake with the installed program.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<dir> -DBINDIR=<bin> -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component sidecar --prefix "${PREFIX}"
  OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
set(program "${PREFIX}/${BINDIR}/vorn-diff-sidecar")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "cmake --install did not install ${program}")
endif()
execute_process(COMMAND "${program}" handshake OUTPUT_VARIABLE response RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT response MATCHES "\"type\":\"handshake\"")
  message(FATAL_ERROR "the installed program answered ${status}: ${response}")
endif()
