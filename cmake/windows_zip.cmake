# SPDX-License-Identifier: MIT
# The Windows release, in place of the Debian packages: one zip made by
#
#   cpack -G ZIP --config build-mingw/CPackConfig.cmake
#
# holding bin/unoxu.exe and bin/oxu.exe (run time linked in: they run on a
# bare Windows), the manual pages as text, README.md and LICENSE.  The
# library is linked into the programs; no DLL is shipped until the library
# has a C interface to export (C++ classes across a DLL boundary, with a
# static run time on each side, are fragile).
install(TARGETS unoxu RUNTIME DESTINATION bin COMPONENT windows)
if(TARGET oxu_cli)
  install(TARGETS oxu_cli RUNTIME DESTINATION bin COMPONENT windows)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION . COMPONENT windows)

# The manual pages as plain text (groff, when the build machine has it).
find_program(UNOXU_GROFF groff)
if(UNOXU_GROFF)
  foreach(page unoxu.1 oxu.1)
    set(text ${PROJECT_BINARY_DIR}/man/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1
              ${UNOXU_GROFF} -man -Tascii -P-c -P-b -P-u ${PROJECT_SOURCE_DIR}/man/${page} > ${text}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
    string(MAKE_C_IDENTIFIER "text_${page}" target)
    add_custom_target(${target} ALL DEPENDS ${text})
    install(FILES ${text} DESTINATION doc COMPONENT windows)
  endforeach()
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME unoxu)
set(CPACK_PACKAGE_VENDOR "The unoxu developers")
set(CPACK_PACKAGE_FILE_NAME unoxu-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_STRIP_FILES ON)
include(CPack)
