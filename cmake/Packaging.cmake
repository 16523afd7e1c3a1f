# What `make install` puts on a machine, and the Debian package built from
# the same rules (`make package`, CPack's DEB generator).
include(GNUInstallDirs)

# Debian ships manual pages compressed; man(1) reads them either way. -n
# keeps the name and time out of the gzip header so that rebuilds match.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(TIVOK_MANPAGE ${PROJECT_SOURCE_DIR}/doc/tivok.1)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/tivok.1.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${TIVOK_MANPAGE} > ${PROJECT_BINARY_DIR}/tivok.1.gz
  DEPENDS ${TIVOK_MANPAGE}
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/tivok.1.gz)

# The Debian changelog, compressed the same way. The package is native
# (its version has no Debian revision), so the file is changelog.gz.
set(TIVOK_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${TIVOK_CHANGELOG} > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${TIVOK_CHANGELOG}
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)

# The program and, beside it, the maker of a board to practise on.
install(TARGETS tivok tivok-mkboard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# strip keeps the compiler's version notes in .comment, which an installed
# program has no use for.
find_program(OBJCOPY_PROGRAM NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
foreach(program tivok tivok-mkboard)
  install(CODE "execute_process(COMMAND \"${OBJCOPY_PROGRAM}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                  COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/tivok.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The maker's manual is tivok's, which has a section on it: man
# tivok-mkboard opens it by a link.
file(CREATE_LINK tivok.1.gz ${PROJECT_BINARY_DIR}/tivok-mkboard.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/tivok-mkboard.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tivok)
# What only a Debian package carries: a component that neither `make
# install` nor a plain `cmake --install` touches, added to the package's
# staging below.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tivok COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tivok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${TIVOK_PACKAGE_VERSION})
# The signer of packaging/changelog too.
set(TIVOK_MAINTAINER "Tivok developers <tivok@tivok.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${TIVOK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sysop's editor for a WWIV board's short system messages")
set(CPACK_PACKAGE_DESCRIPTION
    "Tivok is a full-screen, keyboard-driven tool for the sysop of a WWIV
bulletin-board system. Started in the board's main directory, it pages
through the short system messages in SMW.DAT with their recipients from
USER.LST, edits one, writes a new one to one user or to every user,
deletes one or all to a user, and searches by text or recipient. It locks
each file the way a running WWIV node does, so it is safe beside a live
board.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (dpkg-dev) finds the libraries' packages; without it the
# list is the one a Debian 12 build links against (the C++ runtime is
# linked into the release build).
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libtinfo6")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_STRIP_FILES ON)
include(CPack)
