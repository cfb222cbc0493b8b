# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of it:
#   bin/loadrex, bin/dumprex
#   share/man/man1/loadrex.1.gz, dumprex.1.gz  (docs/man/, version filled in)
#   share/doc/rextools/  README.md and the documents of docs/
include(GNUInstallDirs)

install(TARGETS loadrex dumprex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages carry the project version and are installed compressed, as
# Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(REX_MAN_PAGES "")
foreach(page loadrex.1 dumprex.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND REX_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${REX_MAN_PAGES})
install(FILES ${REX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md docs/format.md docs/formats.md docs/formula.md docs/log.md
        docs/database.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME rextools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "loadrex and dumprex: documents between a document database and a delimited text file")
set(CPACK_PACKAGE_DESCRIPTION
    "loadrex imports an interchange text file into a document database, one\ndocument per record; dumprex exports the documents that a selection\nformula picks back to that format.")
set(CPACK_PACKAGE_CONTACT "rextools maintainers <rextools@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (libc, libstdc++, libsqlite3, libpq, libsimdjson)
# found by dpkg-shlibdeps from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
