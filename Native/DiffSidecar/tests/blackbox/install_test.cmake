# Installs the sidecar's component of the build under PREFIX, as `cmake --install` lays it out,
# and answers a handshake with the installed program. Then installs from a tree of its own that
# is configured like the build but holds no test, first with nothing built, then with the sidecar
# alone built, as scripts/demo leaves build/: an install writes every program it is asked for or
# nothing, and names the programs that are not built.
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DPROGRAM=<built vorn-diff-sidecar>
#         -DPREFIX=<dir> -DWORK_DIR=<dir> -DBINDIR=<bin> -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}" "${WORK_DIR}")

# Runs `cmake --install` of `tree` into `prefix` with the arguments that follow; sets `status` and
# `errors` (its standard error).
function(install_from tree prefix)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${tree}" --prefix "${prefix}" ${ARGN}
                  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
  set(status "${status}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

function(expect_handshake program)
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "cmake --install did not install ${program}")
  endif()
  execute_process(COMMAND "${program}" handshake OUTPUT_VARIABLE response RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT response MATCHES "\"type\":\"handshake\"")
    message(FATAL_ERROR "the installed program answered ${status}: ${response}")
  endif()
endfunction()

# An install that is refused writes nothing and says what `expected` says (a regular expression).
function(expect_refused what prefix expected)
  if(status EQUAL 0)
    message(FATAL_ERROR "${what} was not refused")
  endif()
  if(EXISTS "${prefix}")
    message(FATAL_ERROR "${what} was refused but wrote files under ${prefix}")
  endif()
  if(NOT errors MATCHES "${expected}")
    message(FATAL_ERROR "the refusal of ${what} does not match\n  ${expected}\nit says\n${errors}")
  endif()
endfunction()

install_from("${BUILD_DIR}" "${PREFIX}" --component sidecar)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}\n${errors}")
endif()
expect_handshake("${PREFIX}/${BINDIR}/vorn-diff-sidecar")

# The tree, with the build's programs. CMake describes its targets in the file API's reply.
include("${SOURCE_DIR}/cmake/unbuilt_tree.cmake")
set(tree "${WORK_DIR}/tree")
set(api "${tree}/.cmake/api/v1")
file(WRITE "${api}/query/codemodel-v2" "")
configure_unbuilt_tree("${BUILD_DIR}" "${tree}")
load_cache("${BUILD_DIR}" READ_WITH_PREFIX build_ TOLVAR_PROGRAMS)

# Without tests, the tree has no test, and every program or loadable module it builds is one that
# it installs: no test suite, fake service, preloaded library or build made for a test.
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${tree}" -N OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "Total Tests: 0")
  message(FATAL_ERROR "the tree configured with -DBUILD_TESTING=OFF has tests:\n${listed}")
endif()
file(GLOB index "${api}/reply/index-*.json")
file(READ "${index}" index)
string(JSON codemodel_file GET "${index}" reply codemodel-v2 jsonFile)
file(READ "${api}/reply/${codemodel_file}" codemodel)
string(JSON target_count LENGTH "${codemodel}" configurations 0 targets)
math(EXPR last_target "${target_count} - 1")
set(not_installed "")
foreach(i RANGE ${last_target})
  string(JSON target_file GET "${codemodel}" configurations 0 targets ${i} jsonFile)
  file(READ "${api}/reply/${target_file}" target)
  string(JSON type GET "${target}" type)
  string(JSON install ERROR_VARIABLE no_install GET "${target}" install)
  if(type MATCHES "^(EXECUTABLE|MODULE_LIBRARY)$" AND no_install)
    string(JSON name GET "${target}" name)
    list(APPEND not_installed "${name}")
  endif()
endforeach()
if(not_installed)
  message(FATAL_ERROR "the tree configured with -DBUILD_TESTING=OFF builds ${not_installed}")
endif()

# Nothing built: neither an install of every program nor one of the sidecar writes anything, and
# each says how to build the sidecar.
set(prefix "${WORK_DIR}/prefix")
install_from("${tree}" "${prefix}")
expect_refused("an install of every program from an unbuilt tree" "${prefix}"
               "vorn-diff-sidecar.*--target [^\n]*vorn-diff-sidecar")
install_from("${tree}" "${prefix}" --component sidecar)
expect_refused("an install of the unbuilt sidecar" "${prefix}"
               "vorn-diff-sidecar.*--target vorn-diff-sidecar")

# The sidecar alone built: its component installs it and nothing else.
file(RELATIVE_PATH program_in_tree "${BUILD_DIR}" "${PROGRAM}")
get_filename_component(program_dir "${tree}/${program_in_tree}" DIRECTORY)
file(COPY "${PROGRAM}" DESTINATION "${program_dir}")
install_from("${tree}" "${prefix}" --component sidecar)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the built sidecar alone failed: ${status}\n${errors}")
endif()
expect_handshake("${prefix}/${BINDIR}/vorn-diff-sidecar")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
if(NOT installed STREQUAL "${BINDIR}/vorn-diff-sidecar")
  message(FATAL_ERROR "the sidecar's component installed ${installed}")
endif()

# An install of every program now writes nothing while another program is not built, names that
# one and not the sidecar, and says that the sidecar's component can be installed alone.
file(REMOVE_RECURSE "${prefix}")
install_from("${tree}" "${prefix}")
list(LENGTH build_TOLVAR_PROGRAMS program_count)
if(program_count GREATER 1)
  expect_refused("an install of every program with the sidecar alone built" "${prefix}"
                 "--component sidecar")
  if(errors MATCHES "vorn-diff-sidecar")
    message(FATAL_ERROR "the refusal names the sidecar, which is built:\n${errors}")
  endif()
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the only program failed: ${status}\n${errors}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
