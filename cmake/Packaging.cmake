# The installed product: install rules for the program and for what a Debian
# system expects beside it, and the Debian packages "halvern" and
# "halvern-desktop" that CPack builds from them (the "package" target;
# scripts/package.sh). The program installed
# is the packaged build of HalvernClient, whose settings live in the user's
# configuration folder (app/CMakeLists.txt).

include(GNUInstallDirs)

set(HALVERN_PACKAGE_MAINTAINER "Halvern maintainers <maintainers@halvern.example>"
    CACHE STRING "The package's maintainer, as \"name <address>\"")

set(halvern_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(halvern_generated ${PROJECT_BINARY_DIR}/packaging)

# Text that carries the version or the maintainer, from one place each.
configure_file(${halvern_packaging}/changelog.in ${halvern_generated}/changelog @ONLY)
configure_file(${halvern_packaging}/copyright.in ${halvern_generated}/copyright @ONLY)

# Debian wants the manual page and the changelog compressed with gzip -9n: no
# file name and no time stamp inside, so equal sources give equal packages.
set(halvern_compressed)
foreach(source ${halvern_packaging}/HalvernClient.1 ${halvern_generated}/changelog)
  get_filename_component(name ${source} NAME)
  set(copy ${halvern_generated}/compressed/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND halvern_compressed ${copy}.gz)
endforeach()
add_custom_target(halvern_compressed_docs ALL DEPENDS ${halvern_compressed})

# The bridge (component "bridge", package halvern): the launcher and the body
# of the packaged build (platform/toolkit/shell/ProgramEntry.h), the service,
# the manual page. The window (component "desktop", package halvern-desktop):
# its module (platform/toolkit/shell/WindowModule.h), desktop entry and icon.
# The installed program binds every symbol at start, so its relocations can
# be made read-only (full RELRO); so does the window module.
set(halvern_installed_code HalvernClientPackaged)
if(NOT WIN32)
  list(APPEND halvern_installed_code HalvernClientPackaged_body)
endif()
if(TARGET halvern_window)
  list(APPEND halvern_installed_code halvern_window)
endif()
foreach(target ${halvern_installed_code})
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
endforeach()
install(TARGETS HalvernClientPackaged RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bridge)
install(TARGETS HalvernClientPackaged_body LIBRARY DESTINATION ${HALVERN_PROGRAM_DIR}
        COMPONENT bridge)
# Debian's own place for units shipped by packages (below the prefix /usr).
install(FILES ${halvern_packaging}/halvern.service DESTINATION lib/systemd/system
        COMPONENT bridge)
install(FILES ${halvern_generated}/compressed/HalvernClient.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT bridge)
install(FILES ${halvern_packaging}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME halvern COMPONENT bridge)
install(FILES ${halvern_packaging}/lintian-overrides-desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${HALVERN_DESKTOP_PACKAGE}
        COMPONENT desktop)
if(TARGET halvern_window)
  install(TARGETS halvern_window LIBRARY DESTINATION ${HALVERN_WINDOW_DIR} COMPONENT desktop)
endif()
install(FILES ${halvern_packaging}/halvern.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT desktop)
install(FILES ${halvern_packaging}/halvern.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
# Each package carries its copyright and changelog under its own name.
foreach(component bridge desktop)
  set(package halvern)
  if(component STREQUAL desktop)
    set(package ${HALVERN_DESKTOP_PACKAGE})
  endif()
  install(FILES ${halvern_generated}/copyright ${halvern_generated}/compressed/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL bridge desktop)
set(CPACK_PACKAGE_NAME halvern)
set(CPACK_DEBIAN_BRIDGE_PACKAGE_NAME halvern)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ${HALVERN_DESKTOP_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HALVERN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${halvern_packaging}/StripProgram.cmake)
# The target's own strip (a cross build's strip knows its machine code).
set(CPACK_HALVERN_STRIP ${CMAKE_STRIP})
set(CPACK_DEBIAN_BRIDGE_DESCRIPTION
    "bridge between a central server and local HTTP devices\n"
    "Halvern runs inside a network whose HTTP devices (cameras, locks,\n"
    "controllers) a central server cannot reach. It keeps one outbound\n"
    "WebSocket connection to the server open, reconnecting by itself, and\n"
    "relays each request of the server to the named device as an HTTP GET or\n"
    "POST, answering with the device's status and body.\n"
    ".\n"
    "This package holds the program HalvernClient, which runs headless (no\n"
    "desktop library needed), its check of a site's settings, and a\n"
    "sandboxed systemd service (not enabled). The window is in the package\n"
    "${HALVERN_DESKTOP_PACKAGE}.")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "window of the Halvern device bridge\n"
    "Halvern relays a central server's requests to the HTTP devices of a\n"
    "network. This package adds its window (Qt 6), which shows the server,\n"
    "the devices and whether the bridge is on, with its desktop entry and\n"
    "icon: HalvernClient opens it when a display is available.")
foreach(variable CPACK_DEBIAN_BRIDGE_DESCRIPTION CPACK_DEBIAN_DESKTOP_DESCRIPTION)
  string(REPLACE ";" "" ${variable} "${${variable}}")
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build names its Debian architecture in its tool chain file; CPack
# would take the build machine's.
if(HALVERN_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HALVERN_DEBIAN_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries each package's programs link
# (dpkg-shlibdeps); the window adds the bridge it draws, of the same build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "halvern (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_SUGGESTS ${HALVERN_DESKTOP_PACKAGE})
# Qt draws the window's SVG icon with this plugin; without it the window has none.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS libqt6svg6)
# The desktop entry and the icon were halvern's before 1.1.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_BREAKS "halvern (<< 1.1~)")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_REPLACES "halvern (<< 1.1~)")
set(CPACK_DEBIAN_BRIDGE_PACKAGE_CONTROL_EXTRA
    ${halvern_packaging}/postinst ${halvern_packaging}/prerm ${halvern_packaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
