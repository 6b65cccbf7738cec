/* SPDX-License-Identifier: MIT */
/* liboxu: the mark on every function and class of the public interface
   (oxu.h, reader.h, extract.h).  The library is compiled with hidden
   visibility, so that only what carries OXU_API leaves the shared library;
   a version script (liboxu.map) and a checked list of exported symbols
   (tests/exported_symbols.txt) keep it that way.  On Windows a client of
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
#elif defined(__GNUC__) || defined(__clang__)
#  define OXU_API __attribute__((visibility("default")))
#else
#  define OXU_API
#endif

#endif
