# What the Debian package installs, and the package itself:
#   cmake --build build --target package   ->   build/m42console_<version>_<arch>.deb
# Only the three programs, the launcher, the desktop entries, the icon, the
# manual pages and the notes are installed; the libraries are static and the
# tests stay behind.

include(GNUInstallDirs)
set(M42_DEPLOY ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS m42console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS m42sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The plant's collector: the program, its unit (not enabled) and an example
# config to copy to /etc/m42/m42collect.ini.
install(TARGETS m42collect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${M42_DEPLOY}/m42collect.service DESTINATION lib/systemd/system)
install(FILES ${M42_DEPLOY}/m42collect.ini DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME m42collect.ini.example)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/m42console-launch DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${M42_DEPLOY}/m42console.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/images/ventra.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME m42console.png)
# Installed switched off (Hidden=true); README.Debian says how to switch it on.
install(FILES ${M42_DEPLOY}/m42console-kiosk.desktop DESTINATION /etc/xdg/autostart)
install(FILES ${M42_DEPLOY}/README.Debian DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual pages, gzipped without a timestamp (-n) as Debian wants them.
find_program(M42_GZIP gzip REQUIRED)
set(M42_MAN_OUT ${CMAKE_BINARY_DIR}/man)
set(M42_MAN_PAGES)
foreach(program m42console m42sim m42collect)
  set(page ${M42_MAN_OUT}/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${M42_MAN_OUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${M42_DEPLOY}/man/${program}.1 ${M42_MAN_OUT}/${program}.1
    COMMAND ${M42_GZIP} -9 -n -f ${M42_MAN_OUT}/${program}.1
    DEPENDS ${M42_DEPLOY}/man/${program}.1
    VERBATIM)
  list(APPEND M42_MAN_PAGES ${page})
endforeach()
add_custom_target(manpages ALL DEPENDS ${M42_MAN_PAGES})
install(FILES ${M42_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME m42console)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "M42 console team")
set(CPACK_PACKAGE_CONTACT "M42 console team <m42console@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from the programs themselves; what they load at run time or call
# by name is listed: Cyrillic fonts, the platform plugins' extras, the sqlite3
# and flock the launcher uses.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, qt6-qpa-plugins, sqlite3, util-linux")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb, libqt6opengl6, mosquitto, postgresql")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator console for a line of M42 weighing dosers")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${M42_DEPLOY}/description.txt)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${M42_DEPLOY}/conffiles)
include(CPack)
