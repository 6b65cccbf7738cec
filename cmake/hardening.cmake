# SPDX-License-Identifier: MIT
# The hardening a distribution builds with (what dpkg-buildflags gives with
# hardening=+all): checked libc calls (_FORTIFY_SOURCE), stack protector and
# stack clash protection, control-flow protection, position-independent
# executables, and relocations made read-only and bound at start-up.  On for
# every optimised build except the sanitizer and fuzz builds, whose
# instrumentation replaces it; each flag only where the compiler takes it.
# Included before any target is defined, so that all of them get it.  The
# Windows build gets what applies to its images.
include(CheckCXXCompilerFlag)

option(UNOXU_HARDENING "Build with a distribution's hardening flags" ON)

if(UNOXU_HARDENING AND WIN32)
  # Windows (PE) images: relocatable to a random base, anywhere in the
  # 64-bit space, with data never executable (newer linkers set these by
  # themselves; said here for older ones).  The stack protector and checked
  # libc calls need libssp, which the compiler links from its own static
  # library with the flag at link time (no DLL beside the programs).  The
  # ELF-only flags (-pie, relro, stack clash and control-flow protection)
  # do not apply.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
elseif(UNOXU_HARDENING AND NOT UNOXU_SANITIZE AND NOT UNOXU_FUZZ)
  # Position-independent executables.  Other targets are compiled the same
  # way (-fPIE rather than CMake's -fPIC: they only go into executables, and
  # -fPIC makes every global function interposable, which stops inlining
  # across functions); shared libraries, and targets that ask for
  # POSITION_INDEPENDENT_CODE, keep CMake's -fPIC.
  set(shared_types "SHARED_LIBRARY$<SEMICOLON>MODULE_LIBRARY")
  set(pic_by_cmake "$<OR:$<BOOL:$<TARGET_PROPERTY:POSITION_INDEPENDENT_CODE>>,$<IN_LIST:$<TARGET_PROPERTY:TYPE>,${shared_types}>>")
  add_compile_options("$<$<NOT:${pic_by_cmake}>:-fPIE>")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")

  # Checked libc calls need the optimiser; a definition given by the
  # distribution's flags stands.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "UNOXU_CXX_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      add_compile_options(${flag})
    endif()
  endforeach()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
