# SPDX-License-Identifier: MIT
# Installation and the Debian package.  Only the program and its manual page
# are installed; the writer tool, the fuzz target and the tests have no install
# rules and so never reach an install tree or the package.
#
#   cmake --install build --prefix /tmp/x        -> bin/unoxu, share/man/man1/unoxu.1.gz
#   cpack -G DEB --config build/CPackConfig.cmake -> build/unoxu_<version>_<arch>.deb
include(GNUInstallDirs)

install(TARGETS unoxu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships manual pages compressed with "gzip -9n" (no name, no time
# stamp, so the result is reproducible).  Without gzip the plain page is
# installed, which man reads just as well.
set(UNOXU_MANPAGE ${PROJECT_SOURCE_DIR}/man/unoxu.1)
find_program(UNOXU_GZIP gzip)
if(UNOXU_GZIP)
  set(UNOXU_MANPAGE_GZ ${PROJECT_BINARY_DIR}/man/unoxu.1.gz)
  add_custom_command(
    OUTPUT ${UNOXU_MANPAGE_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${UNOXU_GZIP} -9nc ${UNOXU_MANPAGE} > ${UNOXU_MANPAGE_GZ}
    DEPENDS ${UNOXU_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(unoxu_manpage ALL DEPENDS ${UNOXU_MANPAGE_GZ})
  install(FILES ${UNOXU_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${UNOXU_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME unoxu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "unoxu developers")
set(CPACK_PACKAGE_CONTACT "unoxu developers <dev@unoxu.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list and extract OXU archives")
set(CPACK_PACKAGE_DESCRIPTION
  "unoxu lists the members of an OXU archive with their sizes, dates and\n"
  "names, or extracts them under the current directory or a given output\n"
  "path, checking each file against its stored CRC-32. It never overwrites\n"
  "anything and refuses member names that would leave the output path.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "unoxu developers <dev@unoxu.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The dependencies are read off the binary when dpkg-shlibdeps (dpkg-dev) can
# run; otherwise the program needs no more than the C and C++ runtimes.
find_program(UNOXU_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(UNOXU_SHLIBDEPS_WORKS FALSE)
if(UNOXU_DPKG_SHLIBDEPS)
  execute_process(COMMAND ${UNOXU_DPKG_SHLIBDEPS} --version
                  RESULT_VARIABLE UNOXU_SHLIBDEPS_RESULT OUTPUT_QUIET ERROR_QUIET)
  if(UNOXU_SHLIBDEPS_RESULT EQUAL 0)
    set(UNOXU_SHLIBDEPS_WORKS TRUE)
  endif()
endif()
if(UNOXU_SHLIBDEPS_WORKS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
