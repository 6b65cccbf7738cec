// SPDX-License-Identifier: MIT
// Error codes shared by every layer of the program.
//
// A function that can fail returns an int: 0 or a count on success, one of
// these negative codes on failure.  Callers pass a negative code upward
// unchanged until the driver turns it into a message and an exit status.
#pragma once

namespace oxu {

namespace err {
constexpr int too_new = -1;          // entry needs a newer program; message printed where found
constexpr int not_archive = -2;      // no archive signature
constexpr int damaged = -3;          // invalid header check or compressed data
constexpr int dir_damaged = -4;      // invalid directory block or entry record
constexpr int unexpected_eof = -5;   // a structure runs past the end of the file
constexpr int write_failed = -6;     // a member's output could not be written
constexpr int enciphered = -7;       // the archive is enciphered
constexpr int multivolume = -8;      // the archive spans several volumes
constexpr int no_memory = -10;       // an allocation failed
}  // namespace err

}  // namespace oxu
