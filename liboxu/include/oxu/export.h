/* SPDX-License-Identifier: MIT */
/* liboxu: the marks on the public interface.  OXU_API marks the C interface
   (oxu.h), OXU_CXX_API the C++ one (reader.h, extract.h, names.h).  The
   library is compiled with hidden visibility, so that only what carries a
   mark leaves the shared library; a version script (liboxu.map) and a
   checked list of exported symbols (tests/exported_symbols.txt) keep it
   that way.

   The Windows DLL exports the C interface alone: C++ classes across a DLL
   boundary, with a static C++ run time on each side, are fragile (each side
   has its own heap, exceptions and standard library), so there OXU_CXX_API
   marks nothing and C++ programs link the static library.  A C client of
   the DLL defines OXU_DLL (the CMake package does it for oxu::oxu); the
   static library needs nothing. */
#ifndef OXU_EXPORT_H
#define OXU_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(OXU_BUILDING_DLL)
#    define OXU_API __declspec(dllexport)
#  elif defined(OXU_DLL)
#    define OXU_API __declspec(dllimport)
#  else
#    define OXU_API
#  endif
#  define OXU_CXX_API
#elif defined(__GNUC__) || defined(__clang__)
#  define OXU_API __attribute__((visibility("default")))
#  define OXU_CXX_API OXU_API
#else
#  define OXU_API
#  define OXU_CXX_API
#endif

#endif
