# SPDX-License-Identifier: MIT
# Installation and the Debian packages.
#
# Every install() rule names a COMPONENT; a Debian package is a list of
# components (unoxu_package() at the end of this file).  A package's own
# fields (section, summary, description) are read from its stanza in
# debian/control, and its version from debian/changelog, so that the packages
# CPack makes and those dpkg-buildpackage makes (debian/rules installs the
# same components) are described once and hold the same files:
#
#   cmake --install build --prefix /tmp/x            -> every component
#   cpack -G DEB --config build/CPackConfig.cmake    -> build/<package>_<version>_<arch>.deb
#   dpkg-buildpackage -us -uc -b                     -> ../<package>_<version>_<arch>.deb
#
# A new component of an existing package: its install() rules (a manual page
# with unoxu_install_manpage()) and its name in the package's unoxu_package()
# line.  A new package: one unoxu_package() line here and a stanza in
# debian/control (Section, Architecture all or any, and Depends beyond
# ${shlibs:Depends} and ${misc:Depends}, with ${binary:Version}, are taken
# over).  The writer library, the fuzz target and the tests have no install
# rules and so never reach an install tree or a package.
include(GNUInstallDirs)

# The packages' documentation (copyright, changelog.gz, changelog.Debian.gz
# in share/doc/<package>/) and lintian overrides.  debian/rules turns this
# off: there debhelper installs the same files from the same sources.  The
# Debian changelog and the overrides go to the packages only, never to a
# plain "cmake --install" (see unoxu_package).
option(UNOXU_INSTALL_DOCS "Install copyright and changelogs under share/doc/<package>" ON)

find_program(UNOXU_GZIP gzip)

# unoxu_gzip(SOURCE OUTPUT): a build-time copy of SOURCE compressed the way
# Debian compresses manual pages and changelogs, "gzip -9n" (no name, no time
# stamp, so the result is reproducible).
function(unoxu_gzip source output)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${UNOXU_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "gz_${output}" target)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# unoxu_install_manpage(PAGE COMPONENT): installs man/PAGE (section from its
# suffix), compressed when gzip is at hand; man reads the plain page as well.
function(unoxu_install_manpage page component)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${page})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(UNOXU_GZIP)
    set(installed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    unoxu_gzip(${source} ${installed})
  else()
    set(installed ${source})
  endif()
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()

# ---- The components' files ------------------------------------------------

install(TARGETS unoxu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT unoxu)
unoxu_install_manpage(unoxu.1 unoxu)
install(FILES ${PROJECT_SOURCE_DIR}/completions/unoxu
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT unoxu)
install(FILES ${PROJECT_SOURCE_DIR}/mime/unoxu.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT unoxu)

if(TARGET oxu_cli)
  install(TARGETS oxu_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT oxu)
  unoxu_install_manpage(oxu.1 oxu)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/oxu
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT oxu)
endif()

# ---- Packages ---------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME unoxu)
set(CPACK_PACKAGE_VENDOR "The unoxu developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Version and maintainer from the newest debian/changelog entry:
# "unoxu (1.0.0) unstable; ..." (a native version; one with a Debian
# revision, "1.0.0-1", is read too) and " -- NAME <MAIL>  DATE".
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog UNOXU_CHANGELOG_TOP LIMIT_COUNT 8)
string(REGEX MATCH "^[a-z0-9.+-]+ \\(([^)-]+)(-([^)]+))?\\)" _ "${UNOXU_CHANGELOG_TOP}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${CMAKE_MATCH_1})
set(UNOXU_PACKAGE_VERSION ${CMAKE_MATCH_1})
if(CMAKE_MATCH_3)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_3})
  string(APPEND UNOXU_PACKAGE_VERSION "-${CMAKE_MATCH_3}")
endif()
if(NOT CPACK_DEBIAN_PACKAGE_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "debian/changelog is at version ${CPACK_DEBIAN_PACKAGE_VERSION}, "
                  "the project at ${PROJECT_VERSION}: add a changelog entry")
endif()
string(REGEX MATCH " -- ([^>]+>)" _ "${UNOXU_CHANGELOG_TOP}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
set(CPACK_PACKAGE_CONTACT "${CMAKE_MATCH_1}")

# The dependencies are read off the binaries when dpkg-shlibdeps (dpkg-dev)
# can run; otherwise a program needs no more than the C and C++ runtimes.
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

# The binary package stanzas of debian/control, one list item each (the
# file holds no ';').
file(READ ${PROJECT_SOURCE_DIR}/debian/control UNOXU_CONTROL)
string(REGEX REPLACE "(^|\n)#[^\n]*" "" UNOXU_CONTROL "${UNOXU_CONTROL}")
string(REGEX REPLACE "\n\n+" ";" UNOXU_CONTROL_STANZAS "${UNOXU_CONTROL}")

get_cmake_property(UNOXU_INSTALLED_COMPONENTS COMPONENTS)
set(CPACK_COMPONENTS_ALL)

# unoxu_package(NAME COMPONENTS...): the Debian package NAME holds these
# components, those that have install rules in this build.  Its first
# component also carries the package's documentation.
function(unoxu_package name)
  set(components)
  foreach(component IN LISTS ARGN)
    if(component IN_LIST UNOXU_INSTALLED_COMPONENTS)
      list(APPEND components ${component})
    endif()
  endforeach()
  # debian/rules installs each package's components from this list.
  list(JOIN components " " component_line)
  file(WRITE ${PROJECT_BINARY_DIR}/packages/${name}.components "${component_line}\n")
  if(NOT components)
    return()
  endif()

  set(stanza)
  foreach(candidate IN LISTS UNOXU_CONTROL_STANZAS)
    if(candidate MATCHES "(^|\n)Package: ${name}(\n|$)")
      set(stanza "${candidate}")
    endif()
  endforeach()
  if(NOT stanza)
    message(FATAL_ERROR "debian/control has no stanza for the package ${name}")
  endif()
  string(TOUPPER ${name} group)
  if(stanza MATCHES "\nSection: ([^\n]+)")
    set(CPACK_DEBIAN_${group}_PACKAGE_SECTION ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(CPACK_DEBIAN_${group}_PACKAGE_SECTION utils PARENT_SCOPE)
  endif()
  if(stanza MATCHES "\nArchitecture: all")
    set(CPACK_DEBIAN_${group}_PACKAGE_ARCHITECTURE all PARENT_SCOPE)
  endif()
  # Depends beyond what dpkg-shlibdeps finds (CPack adds that itself).
  if(stanza MATCHES "\nDepends: ([^\n]*(\n [^\n]*)*)")
    string(REGEX REPLACE "[ \n]+" " " depends "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\$\\{(shlibs|misc):Depends\\}(, *)?" "" depends "${depends}")
    string(REGEX REPLACE ", *$" "" depends "${depends}")
    string(STRIP "${depends}" depends)
    string(REPLACE "\${binary:Version}" "${UNOXU_PACKAGE_VERSION}" depends "${depends}")
    if(depends AND CPACK_DEBIAN_PACKAGE_DEPENDS)
      string(PREPEND depends "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ")
    endif()
    if(depends)
      set(CPACK_DEBIAN_${group}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
    endif()
  endif()
  string(REGEX MATCH "\nDescription: [^\n]*(\n [^\n]*)*" description "${stanza}")
  # As CPack wants it: the summary, then the text without its leading space
  # and with empty lines for the " ." ones.
  string(REGEX REPLACE "^\nDescription: " "" description "${description}")
  string(REPLACE "\n .\n" "\n\n" description "${description}")
  string(REPLACE "\n " "\n" description "${description}")
  set(CPACK_DEBIAN_${group}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${group}_DESCRIPTION "${description}" PARENT_SCOPE)
  foreach(component IN LISTS components)
    string(TOUPPER ${component} upper)
    set(CPACK_COMPONENT_${upper}_GROUP ${name} PARENT_SCOPE)
  endforeach()
  set(package_components ${components})

  if(UNOXU_INSTALL_DOCS AND UNOXU_GZIP)
    list(GET components 0 doc_component)
    set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${name})
    set(gzdir ${PROJECT_BINARY_DIR}/doc/${name})
    unoxu_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${gzdir}/changelog.gz)
    unoxu_gzip(${PROJECT_SOURCE_DIR}/debian/changelog ${gzdir}/changelog.Debian.gz)
    install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${gzdir}/changelog.gz
            DESTINATION ${docdir} COMPONENT ${doc_component})
    # The Debian changelog and the lintian overrides mean something only in
    # a Debian package: their own component, left out of a plain
    # "cmake --install" (EXCLUDE_FROM_ALL) and put in the package by CPack.
    set(debian_component debian_${doc_component})
    install(FILES ${gzdir}/changelog.Debian.gz
            DESTINATION ${docdir} COMPONENT ${debian_component} EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/debian/lintian-overrides RENAME ${name}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            COMPONENT ${debian_component} EXCLUDE_FROM_ALL)
    string(TOUPPER ${debian_component} upper)
    set(CPACK_COMPONENT_${upper}_GROUP ${name} PARENT_SCOPE)
    list(APPEND package_components ${debian_component})
  endif()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${package_components} PARENT_SCOPE)
endfunction()

unoxu_package(unoxu unoxu oxu)
unoxu_package(mkoxu mkoxu)
unoxu_package(liboxu1 lib)
unoxu_package(liboxu-dev dev)
unoxu_package(python3-oxu python)

# The shared library's package declares it (shlibs) and has the loader's
# cache refreshed by a trigger, as dh_makeshlibs arranges in Debian's build.
# CPack would otherwise write maintainer scripts that call ldconfig, which
# the trigger replaces: scripts of our own, with nothing to do, keep them out.
if(TARGET liboxu_shared)
  get_target_property(UNOXU_LIB_SOVERSION liboxu_shared SOVERSION)
  set(UNOXU_LIB_CONTROL ${PROJECT_BINARY_DIR}/packages/liboxu1-control)
  file(WRITE ${UNOXU_LIB_CONTROL}/shlibs
       "liboxu ${UNOXU_LIB_SOVERSION} liboxu1 (>= ${CPACK_DEBIAN_PACKAGE_VERSION})\n")
  file(WRITE ${UNOXU_LIB_CONTROL}/triggers "activate-noawait ldconfig\n")
  foreach(script postinst postrm)
    file(WRITE ${UNOXU_LIB_CONTROL}/${script} "#!/bin/sh\nset -e\nexit 0\n")
  endforeach()
  set(CPACK_DEBIAN_LIBOXU1_PACKAGE_CONTROL_EXTRA ${UNOXU_LIB_CONTROL}/shlibs
      ${UNOXU_LIB_CONTROL}/triggers ${UNOXU_LIB_CONTROL}/postinst ${UNOXU_LIB_CONTROL}/postrm)
  set(CPACK_DEBIAN_LIBOXU1_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # oxu links the shared library: dpkg-shlibdeps, which CPack runs on it,
  # finds liboxu.so.1 in a package tree of its own, whose DEBIAN/shlibs
  # names the package, and so writes the dependency on liboxu1 that
  # Debian's build writes.
  set(UNOXU_LIB_TREE ${PROJECT_BINARY_DIR}/packages/liboxu1-tree)
  file(WRITE ${UNOXU_LIB_TREE}/DEBIAN/shlibs
       "liboxu ${UNOXU_LIB_SOVERSION} liboxu1 (>= ${CPACK_DEBIAN_PACKAGE_VERSION})\n")
  add_custom_target(liboxu1_tree ALL
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:liboxu_shared>
            ${UNOXU_LIB_TREE}/lib/$<TARGET_SONAME_FILE_NAME:liboxu_shared>
    DEPENDS liboxu_shared VERBATIM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${UNOXU_LIB_TREE}/lib)
endif()

include(CPack)
