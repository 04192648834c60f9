# The Debian package `vantrel` for a production line's Linux machines
# (scripts/package-linux builds it; `cpack` in a Linux build folder makes
# it from that build, once `vantrel_package_contents` is built): vantrel-cli
# and the station window VantrelStation on the PATH, their manual pages,
# vantrel-cli's bash completion, the window's desktop entry and icons, the
# udev rule for USB serial adapters, and the README, the help page and the
# sample medium as documentation. Nothing else of the build is installed:
# the installer window reads its Data folder beside itself, as the medium
# has it, and stays on the medium.
#
# The packaging sources live in packaging/; the manual page and the Debian
# changelog are compressed at build time (gzip -9n: no name or time stamp,
# so the same sources give the same bytes).
include(GNUInstallDirs)

set(VANTREL_PACKAGE_MAINTAINER "Vantrel maintainers <maintainers@vantrel.example>"
  CACHE STRING "Maintainer of the Debian package (name <address>)")
# The Debian revision: 1 for each new version of the project, one more for
# each new package of the same version.
set(VANTREL_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")

set(vantrel_packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(vantrel_packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(vantrel_docdir ${CMAKE_INSTALL_DATADIR}/doc/vantrel)

find_program(VANTREL_GZIP gzip REQUIRED)
set(vantrel_compressed)
foreach(pair "vantrel-cli.1;vantrel-cli.1" "VantrelStation.1;VantrelStation.1" "changelog;changelog.Debian")
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${vantrel_packaging_out}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${vantrel_packaging_dir}/${source} ${vantrel_packaging_out}/${name}
    COMMAND ${VANTREL_GZIP} -9nf ${vantrel_packaging_out}/${name}
    DEPENDS ${vantrel_packaging_dir}/${source}
    COMMENT "Compressing packaging/${source} as ${name}.gz"
    VERBATIM)
  list(APPEND vantrel_compressed ${vantrel_packaging_out}/${name}.gz)
endforeach()
add_custom_target(vantrel_package_files ALL DEPENDS ${vantrel_compressed})
# Everything the package takes from the build.
set(vantrel_packaged_programs vantrel-cli VantrelStation)
add_custom_target(vantrel_package_contents)
add_dependencies(vantrel_package_contents vantrel_package_files ${vantrel_packaged_programs})

# Debian's modes whatever the umask of the machine that builds: 0755 for
# folders and programs, 0644 for the rest (install(FILES) and
# install(DIRECTORY) default to it).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ${vantrel_packaged_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (CPack's) also drops what Debian's own stripping drops:
# the compilers' .comment and the .note section.
foreach(program IN LISTS vantrel_packaged_programs)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()
install(FILES ${vantrel_packaging_out}/vantrel-cli.1.gz ${vantrel_packaging_out}/VantrelStation.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The station window in the desktop's menu, with the window's icon in each
# size the artwork has (res/icon_<size>.png).
install(FILES ${vantrel_packaging_dir}/vantrel-station.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32)
  install(FILES ${CMAKE_SOURCE_DIR}/res/icon_${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vantrel-station.png)
endforeach()
install(FILES ${vantrel_packaging_dir}/vantrel-cli.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantrel-cli)
# udev reads /usr/lib/udev/rules.d (the package's prefix is /usr).
install(FILES ${vantrel_packaging_dir}/60-vantrel.rules DESTINATION lib/udev/rules.d)
install(FILES
    ${CMAKE_SOURCE_DIR}/README.md
    ${CMAKE_SOURCE_DIR}/ui/Vantrel.html
    ${vantrel_packaging_dir}/copyright
    ${vantrel_packaging_out}/changelog.Debian.gz
  DESTINATION ${vantrel_docdir})
# The sample medium's data: `vantrel-cli inspect --program-dir
# /usr/share/doc/vantrel` reads it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Data DESTINATION ${vantrel_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware installer for serial-port controllers (command line, station window)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# No source package: the sources are the repository.
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VANTREL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vantrel_<version>-<release>_<arch>.deb
# The architecture is the machine's (dpkg --print-architecture), CPack's default.
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vantrel-cli installs firmware into a microcontroller-based controller over
a serial port: it loads the Intel HEX file that an installation medium
names, checks the controller's part number and sends the image in
checksummed, acknowledged blocks, to one controller or to several at once
on a production line. It also reports what a medium would install, lists
the machine's serial ports and plays a controller on a pseudo-terminal.

VantrelStation is the production line operator's window on the same
station: one tile per fixture slot with its state, progress and PASS or
FAIL, the shift's counts, scanned serials, locked slots and reruns, from
the same station file and with the same record as vantrel-cli station.

The package includes manual pages, bash completion, a desktop entry for the
station window and a udev rule that gives the logged-in user access to
common USB serial adapters and keeps ModemManager away from them.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${vantrel_packaging_dir}/postinst
  ${vantrel_packaging_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
