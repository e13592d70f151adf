# For tests of `cmake --install`: configures a new build tree of this project in `tree`, with the
# generator, make program, compilers and programs of the build in `build_dir`, without tests, and
# builds nothing in it. Further arguments go to the configure step and override those settings
# (e.g. -DTOLVAR_PROGRAMS=notifier).
#   include(<source>/cmake/unbuilt_tree.cmake)
#   configure_unbuilt_tree(<build dir> <tree> [-D...])
set(unbuilt_tree_source_dir "${CMAKE_CURRENT_LIST_DIR}/..")

function(configure_unbuilt_tree build_dir tree)
  load_cache("${build_dir}" READ_WITH_PREFIX build_ CMAKE_GENERATOR CMAKE_MAKE_PROGRAM
             CMAKE_C_COMPILER CMAKE_CXX_COMPILER TOLVAR_PROGRAMS)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${unbuilt_tree_source_dir}" -B "${tree}"
            -G "${build_CMAKE_GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${build_CMAKE_MAKE_PROGRAM}"
            "-DCMAKE_C_COMPILER=${build_CMAKE_C_COMPILER}"
            "-DCMAKE_CXX_COMPILER=${build_CMAKE_CXX_COMPILER}"
            "-DTOLVAR_PROGRAMS=${build_TOLVAR_PROGRAMS}" -DBUILD_TESTING=OFF ${ARGN}
    OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring ${tree} failed:\n${errors}")
  endif()
endfunction()
