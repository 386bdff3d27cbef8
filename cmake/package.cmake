# The Debian package: `cpack -G DEB` in a build folder writes vornrecovery_<version>-1_<arch>.deb
# with everything `cmake --install` puts in place under /usr, the documentation files Debian asks
# for, and dependencies computed from the binaries.
include(GNUInstallDirs)
set(VORN_HOMEPAGE "https://vornrecovery.org" CACHE STRING "The program's home page, where the screenshots are published")

# AppStream metadata: software centres show the description and screenshots from it.
configure_file(${CMAKE_SOURCE_DIR}/data/org.vornrecovery.VornRecovery.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/org.vornrecovery.VornRecovery.metainfo.xml @ONLY)
if(VORN_GUI)
  install(FILES ${CMAKE_BINARY_DIR}/data/org.vornrecovery.VornRecovery.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Debian wants the copyright and a compressed changelog in the package's documentation folder;
# gzip without a name or time stamp so that the package is the same each time it is built.
set(doc_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${doc_dir})
add_custom_command(
  OUTPUT ${doc_dir}/changelog.Debian.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${doc_dir}/changelog.Debian.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package-docs ALL DEPENDS ${doc_dir}/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${doc_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vornrecovery)

set(CPACK_PACKAGE_NAME vornrecovery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VornRecovery")
set(CPACK_PACKAGE_CONTACT "VornRecovery developers <developers@vornrecovery.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover deleted files and lost partitions")
set(CPACK_PACKAGE_DESCRIPTION
    "VornRecovery gets back deleted files and lost partitions from hard disks, memory cards,\n"
    "USB sticks and disk images. Quick scans of FAT, exFAT and NTFS find deleted files with\n"
    "their names and folders; a deep scan carves files out of raw sectors; a partition search\n"
    "finds lost partitions and rewrites the table. Failing drives are copied once, good areas\n"
    "first. The drive being rescued is only ever read, the confirmed partition repair aside.\n"
    "The package holds the window (vornrecovery) and the command line (vornrecovery-cli).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VORN_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Beyond the libraries the binaries link: Qt's X11 and Wayland plugins (the window does not start
# without one), and what the program starts itself or reads: pkexec for the restart as
# administrator, xdg-open for the help, Qt's own translations, a font with Japanese glyphs.
if(VORN_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, xdg-utils, qt6-translations-l10n, fonts-wqy-microhei")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gddrescue")
include(CPack)
