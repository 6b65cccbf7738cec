// SPDX-License-Identifier: MIT
// What oxu needs of its system beyond the library.
//
// One shell pattern against one name, as fnmatch(pattern, name, 0) does:
// '*' matches any run of bytes ('/' too), '?' any one byte, '[...]' one
// byte of a set ('!' or '^' negates it, ranges a-z, [:class:] names), '\'
// takes the next byte as it is.  POSIX systems use their fnmatch
// (system_posix.cpp); Windows, which has none, this program's own
// (system_windows.cpp, with the Windows parts).
#pragma once

namespace oxucli {

bool pattern_matches(const char *pattern, const char *name);

// Puts standard output in binary mode, for members' bytes: nothing on
// POSIX; on Windows, whose standard output is in text mode (line feeds
// written as CR LF), the bytes then go out unchanged.
void binary_stdout();

}  // namespace oxucli
