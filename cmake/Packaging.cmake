# Install layout and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

# ---- the sign-in listener module, found relative to the installed binary ----
file(RELATIVE_PATH module_reldir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/tavrik)
set(multiarch_reldir "")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(multiarch_reldir "../lib/${CMAKE_LIBRARY_ARCHITECTURE}/tavrik")
endif()
if(multiarch_reldir STREQUAL module_reldir)
  set(multiarch_reldir "")
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/cli-common/platform/listener.cpp
  TARGET_DIRECTORY cli-common APPEND PROPERTY COMPILE_DEFINITIONS
  TAVRIK_MODULE_RELDIR="${module_reldir}" TAVRIK_MULTIARCH_RELDIR="${multiarch_reldir}")

install(TARGETS tavrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tavrik-listener LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tavrik)

# ---- completion, man pages, licence ----
install(FILES ${TAVRIK_DOCS_DIR}/tavrik.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tavrik)
install(FILES ${TAVRIK_DOCS_DIR}/_tavrik DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${TAVRIK_DOCS_DIR}/tavrik.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(DIRECTORY ${TAVRIK_DOCS_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  FILES_MATCHING PATTERN "*.1.gz")
# Debian keeps a package's licence as its copyright file, beside its changelog.
set(TAVRIK_MAINTAINER "tavrik maintainers <maintainers@tavrik.example.org>")
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(tavrik-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVRIK_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tavrik_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavrik.invalid/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure a game's matchmaking service from the terminal")
set(CPACK_PACKAGE_DESCRIPTION
  "tavrik lets a game developer configure one project's matchmaking service from a\n"
  "terminal: keep per-user settings (environment, project, region), sign in to\n"
  "the identity service through the system browser, manage matchmaking\n"
  "configurations, upload match functions packaged as ZIP archives and read the\n"
  "logs they write.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# libcurl, libsecret and libcrypto are opened at run time, so the
# shared-library scan cannot see them; the scan still supplies libc and what
# the module links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.74), libsecret-1-0 (>= 0.20), libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\.git/")
include(CPack)
