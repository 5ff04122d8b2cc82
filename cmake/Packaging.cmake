# Installation layout and the Debian packages (`make package`).
#
#   corvane         the application and corvane-settings in /usr/lib/corvane,
#                   beside the files they read from their own folder
#                   (transl.dt, cv2.dt, and a company's cvcustom.txt), with
#                   links in /usr/bin; the desktop entry and the icon.
#   corvane-signal  the signaling server, its systemd units and the coturn
#                   configuration example with the script that writes one.
#
# Packages are made from an unsanitized release tree; the Makefile's
# `package` target configures one in build-package/.

include(GNUInstallDirs)
set(CORVANE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(CORVANE_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)
set(CORVANE_LIB_FOLDER lib/corvane)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PRODUCT_NAME} developers <${CORVANE_SUPPORT_ADDRESS}>")
string(TIMESTAMP CORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# --- corvane ---------------------------------------------------------------
install(TARGETS corvane corvane-settings RUNTIME DESTINATION ${CORVANE_LIB_FOLDER} COMPONENT corvane)
install(FILES ${CORVANE_BIN_DIR}/transl.dt ${CORVANE_BIN_DIR}/cv2.dt
        DESTINATION ${CORVANE_LIB_FOLDER} COMPONENT corvane)
# The programs find their files beside the real executable, so /usr/bin only
# holds relative links to them.
file(MAKE_DIRECTORY ${CORVANE_PACKAGE_STAGE}/bin)
foreach(program corvane corvane-settings)
  file(CREATE_LINK ../${CORVANE_LIB_FOLDER}/${program} ${CORVANE_PACKAGE_STAGE}/bin/${program} SYMBOLIC)
  install(FILES ${CORVANE_PACKAGE_STAGE}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT corvane)
endforeach()
configure_file(${CORVANE_PACKAGING_DIR}/corvane.desktop.in ${CORVANE_PACKAGE_STAGE}/corvane.desktop @ONLY)
install(FILES ${CORVANE_PACKAGE_STAGE}/corvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT corvane)
install(FILES ${CORVANE_PACKAGING_DIR}/corvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT corvane)
# The user guide Help opens while the website is a build's loopback default.
install(FILES ${CORVANE_PACKAGING_DIR}/user-guide.html DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane
        COMPONENT corvane)

# --- corvane-signal --------------------------------------------------------
install(TARGETS corvane-signal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT corvane-signal)
# The single server, and the template for several nodes that share Redis.
install(FILES ${CORVANE_PACKAGING_DIR}/corvane-signal.service ${CORVANE_PACKAGING_DIR}/corvane-signal@.service
        DESTINATION lib/systemd/system COMPONENT corvane-signal)
install(FILES ${CORVANE_PACKAGING_DIR}/turnserver.conf ${CMAKE_SOURCE_DIR}/server/PROTOCOL.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-signal COMPONENT corvane-signal)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/turn-config DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane-signal
        COMPONENT corvane-signal)
# The service's settings (a conffile); the configure step makes the
# certificate and the TURN secret it names.
install(FILES ${CORVANE_PACKAGING_DIR}/corvane-signal.conf DESTINATION /etc/corvane COMPONENT corvane-signal)
set(CORVANE_SIGNAL_CONTROL ${CORVANE_PACKAGE_STAGE}/corvane-signal-control)
file(MAKE_DIRECTORY ${CORVANE_SIGNAL_CONTROL})
foreach(script postinst postrm conffiles)
  configure_file(${CORVANE_PACKAGING_DIR}/corvane-signal.${script} ${CORVANE_SIGNAL_CONTROL}/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_CONTROL_EXTRA
    "${CORVANE_SIGNAL_CONTROL}/postinst;${CORVANE_SIGNAL_CONTROL}/postrm;${CORVANE_SIGNAL_CONTROL}/conffiles")

# --- what every Debian package carries -------------------------------------
find_program(CORVANE_GZIP gzip REQUIRED)
foreach(page corvane.1:corvane corvane-settings.1:corvane corvane-signal.8:corvane-signal)
  string(REPLACE ":" ";" parts ${page})
  list(GET parts 0 file)
  list(GET parts 1 component)
  string(REGEX REPLACE ".*\\." "" section ${file})
  # The manual pages, compressed as Debian wants them.
  configure_file(${CORVANE_PACKAGING_DIR}/man/${file} ${CORVANE_PACKAGE_STAGE}/man/${file} COPYONLY)
  execute_process(COMMAND ${CORVANE_GZIP} -9nf ${CORVANE_PACKAGE_STAGE}/man/${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
  install(FILES ${CORVANE_PACKAGE_STAGE}/man/${file}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endforeach()
foreach(package corvane corvane-signal)
  set(CORVANE_PACKAGE_NAME ${package})
  set(stage ${CORVANE_PACKAGE_STAGE}/${package})
  configure_file(${CORVANE_PACKAGING_DIR}/copyright.in ${stage}/copyright @ONLY)
  configure_file(${CORVANE_PACKAGING_DIR}/changelog.in ${stage}/changelog @ONLY)
  # gzip -n: no name or time stamp inside, so the package is reproducible.
  execute_process(COMMAND ${CORVANE_GZIP} -9nf ${stage}/changelog RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${stage}/changelog")
  endif()
  install(FILES ${stage}/copyright ${stage}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${package})
endforeach()

# --- CPack -----------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "${CORVANE_PRODUCT_NAME} developers")
set(CPACK_PACKAGE_VERSION ${CORVANE_PRODUCT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVANE_SUPPORT_ADDRESS})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL corvane corvane-signal)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CORVANE_PACKAGE_NAME corvane)
string(CONCAT CPACK_COMPONENT_CORVANE_DESCRIPTION
    "desktop remote access for X11\n"
    "${CORVANE_PRODUCT_NAME} shows this computer's ID and password; a partner who knows both\n"
    "sees its screen and controls mouse and keyboard. It also connects to another\n"
    "copy and shows that screen. corvane-settings sets up an unattended host.")
# Loaded at run time, so dpkg-shlibdeps cannot see them: the GStreamer
# elements of the media engine.
set(CPACK_DEBIAN_CORVANE_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice")
set(CPACK_DEBIAN_CORVANE_PACKAGE_RECOMMENDS "gstreamer1.0-pulseaudio, xdg-utils")

set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_NAME corvane-signal)
set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_SECTION net)
string(CONCAT CPACK_COMPONENT_CORVANE-SIGNAL_DESCRIPTION
    "signaling server for ${CORVANE_PRODUCT_NAME}\n"
    "corvane-signal registers copies of ${CORVANE_PRODUCT_NAME} by ID over TLS, relays their\n"
    "messages and hands out time-limited TURN credentials for coturn.")
set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_SUGGESTS "coturn, redis-server")
# The configure step makes the certificate and the secret with it.
set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_DEPENDS "openssl")

include(CPack)
