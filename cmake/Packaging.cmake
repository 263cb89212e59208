# What gets installed, and the Debian package built from it with CPack
# ("make package"). Everything the package puts on the machine is a package
# file, so dpkg replaces it on upgrade and removes it with the package, except
# the policy in /etc/pellora, which is the administrators' (see below); there
# are no maintainer scripts, and nothing is started at installation.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The watchdog starts the tray program from /usr/bin, so both live there.
install(TARGETS plra plra_daemon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu entry and the icon in the hicolor theme: the SVG itself, and PNG
# renderings of it for menus and panels that cannot draw SVG.
install(FILES packaging/pellora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(PELLORA_ICON_SOURCE ${PROJECT_SOURCE_DIR}/desktop/app/resources/icon.svg)
set(PELLORA_ICON_THEME_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PELLORA_ICON_SOURCE} DESTINATION ${PELLORA_ICON_THEME_DIR}/scalable/apps RENAME pellora.svg)

add_executable(pellora_render_icon packaging/RenderIcon.cpp)
target_link_libraries(pellora_render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(PELLORA_ICON_SIZES 16 24 32 48 64 128 256)
set(pellora_rendered_icons)
foreach(size IN LISTS PELLORA_ICON_SIZES)
  set(icon ${PROJECT_BINARY_DIR}/icons/${size}x${size}/pellora.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
    # A sanitizer build of the tool must not fail the build over Qt's
    # one-time allocations.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:pellora_render_icon> ${PELLORA_ICON_SOURCE} ${size} ${icon}
    DEPENDS pellora_render_icon ${PELLORA_ICON_SOURCE}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND pellora_rendered_icons ${icon})
  install(FILES ${icon} DESTINATION ${PELLORA_ICON_THEME_DIR}/${size}x${size}/apps)
endforeach()
add_custom_target(pellora_icons ALL DEPENDS ${pellora_rendered_icons})

# The session starts the watchdog at login; it starts plra. Session managers
# read autostart entries from /etc/xdg/autostart whatever the prefix. The
# entry is a plain package file, not a conffile, so that removing the package
# leaves no entry behind; a user who wants it off puts a copy with
# "Hidden=true" in ~/.config/autostart instead of editing it.
install(FILES packaging/pellora-daemon.desktop DESTINATION /etc/xdg/autostart)

# The administrators' policy for every user: empty site lists and a commented
# example of policy.conf. They are conffiles (unlike the autostart entry), so
# that an upgrade keeps what an administrator or configuration management
# wrote there; "dpkg --purge" removes them.
set(PELLORA_POLICY_FILES white_list black_list policy.conf)
set(pellora_conffiles "")
foreach(file IN LISTS PELLORA_POLICY_FILES)
  install(FILES packaging/policy/${file} DESTINATION /etc/pellora)
  string(APPEND pellora_conffiles "/etc/pellora/${file}\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${pellora_conffiles}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)

# The JavaScript client module for web pages, its type declarations and its
# demo page, for web developers to copy or serve (see the README).
set(PELLORA_JS_SOURCE ${PROJECT_SOURCE_DIR}/clients/js)
set(PELLORA_JS_DIR ${CMAKE_INSTALL_DATADIR}/pellora/js)
install(FILES ${PELLORA_JS_SOURCE}/pellora.mjs ${PELLORA_JS_SOURCE}/pellora.d.mts ${PELLORA_JS_SOURCE}/package.json
        DESTINATION ${PELLORA_JS_DIR})
install(FILES ${PELLORA_JS_SOURCE}/demo/index.html DESTINATION ${PELLORA_JS_DIR}/demo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pellora")
set(PELLORA_PACKAGE_MAINTAINER "Pellora developers <dev@pellora.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${PELLORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print bridge between web pages and the printers of the desktop")
# The extended description; CPack puts the summary above it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pellora lets web applications print on the printers of the Linux desktop
they run on: raw printer commands, PDF files, office documents and pictures,
without a print preview in the browser. A tray program serves a secure
WebSocket on localhost port 20443; every web site is allowed, blocked or
asked about before it may print. A watchdog started at login keeps the tray
program running.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The libraries come from dpkg-shlibdeps; the programs Pellora runs do not
# show up there: lpr (cups-bsd), certutil (libnss3-tools), bwrap (bubblewrap).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-bsd, libnss3-tools, bubblewrap")
# Printing on local queues needs the scheduler; office documents need
# LibreOffice to become PDF. Both are left to the administrator.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, libreoffice-writer-nogui | libreoffice-writer")

include(CPack)
