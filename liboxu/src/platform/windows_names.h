// SPDX-License-Identifier: MIT
// The names that Windows gives a meaning of their own, as one pure rule
// that every build compiles (so that its table is tested everywhere) and
// the Windows build applies to each component of a stored name before it
// reaches the file system, and the conversion of names to UTF-16 there.
#pragma once

#include <string>
#include <string_view>

namespace oxu::platform {

// True when a component of a stored name (its bytes) would, on Windows,
// not simply name an entry of its folder:
//  - a reserved device name, in any case, with or without an extension,
//    also with spaces before the extension: CON, PRN, AUX, NUL, CONIN$,
//    CONOUT$, COM1-COM9 and LPT1-LPT9 (also with the superscript digits
//    1, 2 and 3, in UTF-8 or as the code page 437 byte of the 2);
//  - a character the file system refuses or reads as a drive or a stream:
//    < > : " | ? * and the bytes 1 to 31;
//  - a trailing dot or space, which the system strips, so that two names
//    could meet ("." alone, the folder itself, is left alone).
bool windows_component_is_unsafe(std::string_view component);

// A stored name's bytes as UTF-16 code units: valid UTF-8 as UTF-8,
// anything else as code page 437 (the name-decoding rule of the library).
std::u16string name_to_utf16(std::string_view bytes);

// A path of the user's: UTF-8 when it is valid UTF-8, else left to the
// caller's code page (empty result).
std::u16string utf8_to_utf16(std::string_view bytes, bool &valid);

}  // namespace oxu::platform
