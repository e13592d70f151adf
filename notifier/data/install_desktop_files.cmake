# Run by `cmake --install` before the program itself is installed: makes the prefix absolute,
# refuses a program path that the desktop entry and the D-Bus service cannot carry, then writes
# those two files for the program and installs them. So a refused install writes nothing, and the
# program's own install rule, which follows, uses the same absolute prefix.
#
# A relative prefix counts from the directory the install runs in, as file(INSTALL) takes it;
# the files' Exec lines must still name the program by an absolute path, because the bus and the
# desktop start it from elsewhere. DESTDIR is left out of them, as file(INSTALL) adds it only to
# where the files go.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE)
string(REGEX REPLACE "(.)/$" "\\1" CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

if(IS_ABSOLUTE "${NOTIFIER_BINDIR}")
  set(program "${NOTIFIER_BINDIR}/${NOTIFIER_OUTPUT_NAME}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${NOTIFIER_BINDIR}/${NOTIFIER_OUTPUT_NAME}")
endif()

# The path stands in double quotes in both files, where " ` $ \ would need escaping and % starts a
# field code; both formats are UTF-8 text of one line, without control characters. The path's
# bytes, as hexadecimal pairs, must each be one of the characters allowed here.
set(continuation "[89ab][0-9a-f]")
set(allowed_characters
  # printable ASCII, without " $ % \ `
  "2[0136-9a-f]" "[34][0-9a-f]" "5[0-9abd-f]" "6[1-9a-f]" "7[0-9a-e]"
  # two bytes, without the C1 controls U+0080 to U+009F
  "c2[ab][0-9a-f]" "c[3-9a-f]${continuation}" "d[0-9a-f]${continuation}"
  # three bytes, without overlong forms and surrogates
  "e0[ab][0-9a-f]${continuation}" "e[1-9a-cef]${continuation}${continuation}"
  "ed[89][0-9a-f]${continuation}"
  # four bytes, up to U+10FFFF
  "f0[9ab][0-9a-f]${continuation}${continuation}"
  "f[1-3]${continuation}${continuation}${continuation}"
  "f48[0-9a-f]${continuation}${continuation}")
list(JOIN allowed_characters "|" allowed_character)
string(HEX "${program}" program_bytes)
if(NOT program_bytes MATCHES "^(${allowed_character})*$")
  message(FATAL_ERROR "Tolvar Notifier cannot be installed as \"${program}\": the path holds a "
                      "control character, a byte that is not UTF-8, or one of the characters "
                      "\" ` $ \\ %")
endif()
set(NOTIFIER_EXEC_PATH "${program}")

# Installs to other prefixes may run at the same time; each writes its own copies.
string(MD5 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(generated "${NOTIFIER_GENERATED_DIR}/${install_key}")

configure_file("${NOTIFIER_SOURCE_DIR}/data/application.desktop.in"
  "${generated}/${NOTIFIER_APPLICATION_ID}.desktop" @ONLY)
configure_file("${NOTIFIER_SOURCE_DIR}/data/application.service.in"
  "${generated}/${NOTIFIER_APPLICATION_ID}.service" @ONLY)

if(IS_ABSOLUTE "${NOTIFIER_DATADIR}")
  set(datadir "${NOTIFIER_DATADIR}")
else()
  set(datadir "${CMAKE_INSTALL_PREFIX}/${NOTIFIER_DATADIR}")
endif()
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE
  FILES "${generated}/${NOTIFIER_APPLICATION_ID}.desktop")
file(INSTALL DESTINATION "${datadir}/dbus-1/services" TYPE FILE
  FILES "${generated}/${NOTIFIER_APPLICATION_ID}.service")
