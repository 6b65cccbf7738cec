# SPDX-License-Identifier: MIT
# The Windows release, in place of the Debian packages: one zip made by
#
#   cpack -G ZIP --config build-mingw/CPackConfig.cmake
#
# holding
#   bin/unoxu.exe, bin/oxu.exe   the programs, library and run time linked in
#                                (they run on a bare Windows);
#   bin/oxu.dll, lib/liboxu.dll.a, include/oxu/oxu.h (and export.h)
#                                the library for C programs and every language
#                                that binds to C: the DLL exports the C
#                                interface alone (C++ classes across a DLL
#                                boundary, with a static run time on each side,
#                                are fragile), its C++ run time inside;
#   examples/list_test_extract.c a C program on that interface;
#   doc/unoxu.1.txt, doc/oxu.1.txt   the manual pages as text;
#   README.md, LICENSE.
# tests/windows/check_release.sh unpacks it and checks that list, the DLL's
# exports, and the programs and the example under Wine.
install(TARGETS unoxu RUNTIME DESTINATION bin COMPONENT windows)
if(TARGET oxu_cli)
  install(TARGETS oxu_cli RUNTIME DESTINATION bin COMPONENT windows)
endif()
install(TARGETS liboxu_shared RUNTIME DESTINATION bin COMPONENT windows
                              ARCHIVE DESTINATION lib COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/liboxu/include/oxu/oxu.h
              ${PROJECT_SOURCE_DIR}/liboxu/include/oxu/export.h
        DESTINATION include/oxu COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/examples/list_test_extract.c
        DESTINATION examples COMPONENT windows)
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
