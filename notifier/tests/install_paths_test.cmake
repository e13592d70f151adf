cmake_minimum_required(VERSION 3.25)
# Installs Tolvar Notifier from BUILD_DIR with an absolute --prefix, with DESTDIR and with a
# relative --prefix, and checks that the installed desktop entry and D-Bus service start the
# installed program by its absolute path. Then checks that prefixes those files cannot carry are
# refused before anything is installed, also when every program is installed, and that a notifier
# that is not built is not installed at all.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(install_notifier prefix destdir)
  set(ENV{DESTDIR} "${destdir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component notifier --prefix "${prefix}"
    WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status OUTPUT_QUIET)
  unset(ENV{DESTDIR})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing with --prefix ${prefix} and DESTDIR '${destdir}' failed")
  endif()
endfunction()

function(expect_line file line)
  file(STRINGS "${file}" lines ENCODING UTF-8)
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

# A relative prefix is taken from the directory the install runs in, and the Exec lines name the
# program by its absolute path, as the bus starts it from elsewhere.
install_notifier("relative/prefix" "")
expect_installed("" "${WORK_DIR}/relative/prefix")

# Bytes that the Exec lines cannot carry: the quoting characters, control characters (a line
# feed, a carriage return, a tab, DEL and the C1 control U+0085) and bytes that are not UTF-8.
string(ASCII 10 line_feed)
string(ASCII 13 carriage_return)
string(ASCII 9 tab)
string(ASCII 127 delete)
string(ASCII 194 133 next_line)
string(ASCII 255 not_utf8)
string(ASCII 195 lone_lead_byte)
set(refused_names "quote\"x" "back`tick" "dol$lar" "per%cent" "back\\slash"
  "line${line_feed}feed" "carriage${carriage_return}return" "ta${tab}b" "del${delete}ete"
  "next${next_line}line" "by${not_utf8}te" "lead${lone_lead_byte}byte")
foreach(name IN LISTS refused_names)
  set(prefix "${WORK_DIR}/refused/${name}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component notifier --prefix "${prefix}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(status EQUAL 0)
    message(FATAL_ERROR "the prefix ${prefix} was not refused")
  endif()
  if(NOT errors MATCHES "Tolvar Notifier cannot be installed")
    message(FATAL_ERROR "the refusal of ${prefix} says\n${errors}")
  endif()
  if(EXISTS "${WORK_DIR}/refused")
    message(FATAL_ERROR "the refused prefix ${prefix} got files")
  endif()
endforeach()

# An install of every program with a refused prefix writes none of them: the notifier's check
# runs before any program is installed.
set(prefix "${WORK_DIR}/refused/whole quote\"x")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0 OR EXISTS "${WORK_DIR}/refused")
  message(FATAL_ERROR "the whole install with the prefix ${prefix} was not refused at once")
endif()

# Non-ASCII text is fine where it is UTF-8.
install_notifier("${WORK_DIR}/préfixe ünïcode" "")
expect_installed("" "${WORK_DIR}/préfixe ünïcode")

# From a tree where the notifier is not built, its install writes nothing: neither the program nor
# a desktop entry or D-Bus service naming a program that is not there. It says how to build it.
include("${SOURCE_DIR}/cmake/unbuilt_tree.cmake")
configure_unbuilt_tree("${BUILD_DIR}" "${WORK_DIR}/unbuilt" -DTOLVAR_PROGRAMS=notifier)
set(prefix "${WORK_DIR}/unbuilt-prefix")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${WORK_DIR}/unbuilt" --component notifier --prefix "${prefix}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(status EQUAL 0 OR EXISTS "${prefix}")
  message(FATAL_ERROR "installing the notifier that is not built was not refused at once")
endif()
if(NOT errors MATCHES "${PROGRAM_NAME}.*--target tolvar_notifier")
  message(FATAL_ERROR "the refusal to install the unbuilt notifier says\n${errors}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
