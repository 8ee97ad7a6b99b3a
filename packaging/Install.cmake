# Installs Dorvane like a desktop program (the executable, a desktop entry,
# the icon in the hicolor theme, AppStream metadata) and packs it as a .deb
# with CPack. Included once from the top-level CMakeLists.txt after the
# `dorvane` target.

include(GNUInstallDirs)

set(DORVANE_APP_ID "org.example.Dorvane" CACHE STRING
  "reverse-DNS id: names the desktop entry, the icon and the AppStream component")
set(DORVANE_HOMEPAGE "${DORVANE_MAKER_WEB}" CACHE STRING "the project's home page")
set(DORVANE_SCREENSHOT_URL "${DORVANE_HOMEPAGE}docs/screenshot.png" CACHE STRING
  "where the README's screenshot (docs/screenshot.png) is published")
# No licence is granted in the sources, so none is claimed; set the SPDX id
# when there is one.
set(DORVANE_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING
  "SPDX licence expression for the AppStream metadata")

# The program names its desktop entry to the window system by the same id.
target_compile_definitions(dorvane_app PRIVATE DORVANE_APP_ID="${DORVANE_APP_ID}")

set(DORVANE_EXEC_NAME dorvane)
set(DORVANE_ICON_SIZES 16 24 32 48 64 128 256)

# The same drawing as the window's icon, rendered at build time.
add_executable(dorvane_render_icons ${CMAKE_CURRENT_LIST_DIR}/render-icons.cpp)
target_link_libraries(dorvane_render_icons PRIVATE dorvane_core)

set(_dorvane_icon_dir ${CMAKE_BINARY_DIR}/packaging/icons)
set(_dorvane_icons)
foreach(size IN LISTS DORVANE_ICON_SIZES)
  list(APPEND _dorvane_icons ${_dorvane_icon_dir}/${size}x${size}/apps/${DORVANE_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${_dorvane_icons}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:dorvane_render_icons> ${_dorvane_icon_dir} ${DORVANE_APP_ID} ${DORVANE_ICON_SIZES}
  DEPENDS dorvane_render_icons
  COMMENT "Rendering the application icon")
add_custom_target(dorvane_icons ALL DEPENDS ${_dorvane_icons})

# Values from the cache go into XML as text.
foreach(var DORVANE_MAKER_NAME DORVANE_HOMEPAGE DORVANE_SCREENSHOT_URL)
  string(REPLACE "&" "&amp;" _xml "${${var}}")
  string(REPLACE "<" "&lt;" _xml "${_xml}")
  string(REPLACE ">" "&gt;" ${var}_XML "${_xml}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/dorvane.desktop.in
  ${CMAKE_BINARY_DIR}/packaging/${DORVANE_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/dorvane.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${DORVANE_APP_ID}.metainfo.xml @ONLY)

install(TARGETS dorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/${DORVANE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${DORVANE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS DORVANE_ICON_SIZES)
  install(FILES ${_dorvane_icon_dir}/${size}x${size}/apps/${DORVANE_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The .deb: `cpack -G DEB` in the build directory (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorvane)
# All four parts: CPack's default drops the fourth.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${DORVANE_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${DORVANE_MAKER_NAME} <${DORVANE_MAKER_MAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browse and edit the tables of MySQL and MariaDB servers")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop tool for looking into and editing the tables of MySQL and MariaDB servers: \
connect, pick a database and a table, edit the rows in a grid with a record navigator, and \
see what the large-object columns hold (pictures, files, plain text, rich text, HTML) \
without writing SQL.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DORVANE_HOMEPAGE}")
# The shared libraries the program links to are found by dpkg-shlibdeps; what
# Qt and the program load at run time by name is listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, qt6-image-formats-plugins, adwaita-icon-theme, hicolor-icon-theme, shared-mime-info")
include(CPack)
