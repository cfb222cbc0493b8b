# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of it:
#   bin/loadrex, bin/dumprex
#   share/man/man1/loadrex.1.gz, dumprex.1.gz  (docs/man/)
#   share/doc/rextools/  README.md and the documents of docs/, the package's
#                        copyright file and changelog (cmake/deb/)
include(GNUInstallDirs)

# Who makes the package, set here once: the package's Maintainer field, its
# copyright file and its changelog take it from here.
set(REX_MAINTAINER "rextools maintainers <rextools@example.org>"
    CACHE STRING "Maintainer of the Debian package: \"Name <address>\"")
set(REX_COPYRIGHT_HOLDER "rextools maintainers")
set(REX_LICENSE "not-yet-published")
# The changelog's date for this version (RFC 5322 form, as Debian wants it).
set(REX_RELEASE_DATE "Wed, 23 Dec 2026 12:00:00 +0000")

install(TARGETS loadrex dumprex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as Debian keeps them. Each names
# the project version on its .TH line as written in the source, so that
# `man -l docs/man/PAGE` reads right too: a page that names another version
# stops the configuration.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(REX_MAN_PAGES "")
foreach(page loadrex.1 dumprex.1)
  file(STRINGS ${PROJECT_SOURCE_DIR}/docs/man/${page} title REGEX "^\\.TH ")
  string(FIND "${title}" "\"rextools ${PROJECT_VERSION}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "docs/man/${page}: the .TH line must name \"rextools ${PROJECT_VERSION}\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page} COPYONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND REX_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${REX_MAN_PAGES})
install(FILES ${REX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Every document that --help, the manual pages or the README point to.
install(FILES README.md docs/database.md docs/format.md docs/formats.md docs/formula.md
              docs/import.md docs/log.md docs/server.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file (Debian's machine-readable format) and the changelog,
# compressed as Debian keeps a native package's changelog.
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${CMAKE_BINARY_DIR}/deb/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog
  COMMENT "Compressing the changelog")
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME rextools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "move documents between a document database and a delimited text file")
set(CPACK_PACKAGE_DESCRIPTION
    "loadrex imports an interchange text file into a document database, one\ndocument per record; dumprex exports the documents that a selection\nformula picks back to that format.")
set(CPACK_PACKAGE_CONTACT "${REX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${REX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (libc, libstdc++, libsqlite3, libpq, libsimdjson,
# libxxhash) found by dpkg-shlibdeps from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
