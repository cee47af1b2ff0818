# The Debian packages, made by CPack from the install components:
#   korvo             the utility and the program, their manual pages, the
#                     desktop entry, the icon, bash completion and the
#                     company file's description and sample
#   libkorvo-recmgr0  the record manager's shared library
#   libkorvo-dev      headers, static libraries, the CMake package,
#                     korvo-recmgr.pc and btrcall(3)
# scripts/package builds them; tests/package installs and tries them.

# What every package holds besides its files: the licence, where Debian keeps it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE korvo_license)
set(korvo_copyright ${CMAKE_CURRENT_BINARY_DIR}/copyright)
file(WRITE ${korvo_copyright}
  "Korvo: a record manager behind the BTRCALL call interface, its wrapper,\n"
  "the korvo utility and the korvo-example program.\n\n"
  "License: MIT (Expat)\n\n${korvo_license}")
set(korvo_packages korvo:korvo recmgr:libkorvo-recmgr0 dev:libkorvo-dev)
foreach(entry IN LISTS korvo_packages)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES ${korvo_copyright} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/korvo-example.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT korvo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/korvo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT korvo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/korvo.bash RENAME korvo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT korvo)

file(RELATIVE_PATH korvo_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/packaging/korvo-recmgr.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/korvo-recmgr.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvo-recmgr.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvo)
set(CPACK_PACKAGE_VENDOR "The Korvo developers")
set(CPACK_PACKAGE_CONTACT "The Korvo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL korvo recmgr dev)
set(CPACK_COMPONENT_KORVO_DEPENDS recmgr)
set(CPACK_COMPONENT_DEV_DEPENDS recmgr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Korvo developers")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Dependencies from the binaries themselves; ours on each other from the
# components, at the same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/platform/recmgr)
# The shared library's shlibs file, for programs built against it elsewhere.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_KORVO_PACKAGE_NAME korvo)
set(CPACK_DEBIAN_KORVO_PACKAGE_SECTION utils)
string(CONCAT CPACK_COMPONENT_KORVO_DESCRIPTION
  "record files: the korvo utility and the korvo-example program\n"
  "korvo makes record files, moves their records in and out as CSV or in\n"
  "the unformatted format, and checks, copies and re-keys them, on disk or\n"
  "in a PostgreSQL database. korvo-example keeps a file of company records\n"
  "in a window.")

set(CPACK_DEBIAN_RECMGR_PACKAGE_NAME libkorvo-recmgr0)
set(CPACK_DEBIAN_RECMGR_PACKAGE_SECTION libs)
string(CONCAT CPACK_COMPONENT_RECMGR_DESCRIPTION
  "Korvo's record manager, behind the BTRCALL call interface\n"
  "Files of fixed-layout records with up to 24 keys, kept on disk in SQLite\n"
  "or in a PostgreSQL database, reached through one call.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkorvo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
  "Korvo's record manager and its wrapper: development files\n"
  "The headers korvo/btrcall.h and korvo/wrapper.h, the static wrapper and\n"
  "company libraries, the CMake package Korvo and korvo-recmgr.pc.")

include(CPack)
