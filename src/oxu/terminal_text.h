// SPDX-License-Identifier: MIT
// Names on a terminal: stored names are bytes from the archive and may hold
// control characters (an escape sequence, a carriage return) that would
// take over the terminal.  Shown on a terminal, each control character
// (0x00..0x1F, 0x7F) is written as a backslash and three octal digits
// ("\033"); written to a pipe or a file, names stay byte for byte.
#pragma once

#include <string>

namespace oxucli {

std::string escape_control_characters(const std::string &text);

}  // namespace oxucli
