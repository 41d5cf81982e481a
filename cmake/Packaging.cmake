# The installed product: install rules for the program and for what a Debian
# system expects beside it, and the Debian package "halvern" that CPack builds
# from them (the "package" target; scripts/package.sh). The program installed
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

# The installed program binds every symbol at start, so its relocations can be
# made read-only (full RELRO).
target_link_options(HalvernClientPackaged PRIVATE -Wl,-z,relro,-z,now)
install(TARGETS HalvernClientPackaged RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's own place for units shipped by packages (below the prefix /usr).
install(FILES ${halvern_packaging}/halvern.service DESTINATION lib/systemd/system)
install(FILES ${halvern_packaging}/halvern.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${halvern_packaging}/halvern.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${halvern_generated}/compressed/HalvernClient.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${halvern_generated}/copyright ${halvern_generated}/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/halvern)
install(FILES ${halvern_packaging}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME halvern)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HALVERN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${halvern_packaging}/StripProgram.cmake)
# The target's own strip (a cross build's strip knows its machine code).
set(CPACK_HALVERN_STRIP ${CMAKE_STRIP})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between a central server and local HTTP devices")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Halvern runs inside a network whose HTTP devices (cameras, locks,\n"
    "controllers) a central server cannot reach. It keeps one outbound\n"
    "WebSocket connection to the server open, reconnecting by itself, and\n"
    "relays each request of the server to the named device as an HTTP GET or\n"
    "POST, answering with the device's status and body.\n"
    ".\n"
    "The package holds the program HalvernClient with its window and a\n"
    "headless mode, and a sandboxed systemd service (not enabled).")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build names its Debian architecture in its tool chain file; CPack
# would take the build machine's.
if(HALVERN_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HALVERN_DEBIAN_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt draws the window's SVG icon with this plugin; without it the window has none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libqt6svg6)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${halvern_packaging}/postinst ${halvern_packaging}/prerm ${halvern_packaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
