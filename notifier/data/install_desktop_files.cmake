# Run by `cmake --install`: writes the desktop entry and the D-Bus service for the program as it
# is being installed, and installs them. CMAKE_INSTALL_PREFIX is the prefix of this install, so
# their Exec lines follow `--prefix`; DESTDIR is left out of them, as file(INSTALL) adds it only to
# where the files go.
if(IS_ABSOLUTE "${NOTIFIER_BINDIR}")
  set(program "${NOTIFIER_BINDIR}/${NOTIFIER_OUTPUT_NAME}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${NOTIFIER_BINDIR}/${NOTIFIER_OUTPUT_NAME}")
endif()
# The path stands in double quotes in both files; characters that would need escaping there are
# refused rather than written wrong.
if(program MATCHES "[\"`$\\\\%\n]")
  message(FATAL_ERROR "Tolvar Notifier cannot be installed as \"${program}\": the path holds one "
                      "of the characters \" ` $ \\ % or a line feed")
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
