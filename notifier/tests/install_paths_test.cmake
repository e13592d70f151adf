cmake_minimum_required(VERSION 3.25)
# Installs Tolvar Notifier from BUILD_DIR twice, once with --prefix and once with DESTDIR, and
# checks that the installed desktop entry and D-Bus service start the installed program.
file(REMOVE_RECURSE "${WORK_DIR}")

function(install_notifier prefix destdir)
  set(ENV{DESTDIR} "${destdir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component notifier --prefix "${prefix}"
    RESULT_VARIABLE status OUTPUT_QUIET)
  unset(ENV{DESTDIR})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing with --prefix ${prefix} and DESTDIR '${destdir}' failed")
  endif()
endfunction()

function(expect_line file line)
  file(STRINGS "${file}" lines)
  if(NOT line IN_LIST lines)
    string(REPLACE ";" "\n  " shown "${lines}")
    message(FATAL_ERROR "${file} lacks the line\n  ${line}\nit holds\n  ${shown}")
  endif()
endfunction()

# root: where the files land; prefix: where the program will run from.
function(expect_installed root prefix)
  set(program "${prefix}/${BINDIR}/${PROGRAM_NAME}")
  if(NOT EXISTS "${root}${program}")
    message(FATAL_ERROR "the program is not at ${root}${program}")
  endif()
  expect_line("${root}${prefix}/${DATADIR}/applications/${APPLICATION_ID}.desktop"
    "Exec=\"${program}\"")
  expect_line("${root}${prefix}/${DATADIR}/dbus-1/services/${APPLICATION_ID}.service"
    "Exec=\"${program}\" --gapplication-service")
endfunction()

install_notifier("${WORK_DIR}/prefix" "")
expect_installed("" "${WORK_DIR}/prefix")

# A packager's staged install: files under DESTDIR, paths as on the target machine.
install_notifier("/opt/tolvar notifier test" "${WORK_DIR}/stage")
expect_installed("${WORK_DIR}/stage" "/opt/tolvar notifier test")

file(REMOVE_RECURSE "${WORK_DIR}")
