# Fails when the built sidecar needs the C++ runtime or ICU as shared libraries: each start of
# the program would map and relocate them again. They are linked in, so that the dynamic loader
# has only the C library (and libm) to load.
#   cmake -DPROGRAM=<vorn-diff-sidecar> -P shared_libraries_test.cmake
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${PROGRAM}"
  RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
set(loaded "")
foreach(library IN LISTS resolved unresolved)
  get_filename_component(name "${library}" NAME)
  if(name MATCHES "^lib(stdc\\+\\+|gcc_s|icu)")
    list(APPEND loaded "${name}")
  endif()
endforeach()
if(loaded)
  list(JOIN loaded ", " loaded)
  message(FATAL_ERROR "vorn-diff-sidecar loads ${loaded} at start")
endif()
