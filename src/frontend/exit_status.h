// SPDX-License-Identifier: MIT
// The exit statuses of the programs, and the one table from a library
// status to the exit status it ends a run with.
//
//   0 success
//   1 usage error
//   2 archive not supported: needs a newer program, enciphered, multiple-volume
//   3 archive or member damaged, archive cut short, a failed CRC check
//   4 not an OXU archive
//   5 the archive cannot be opened for reading
//   6 out of memory
//   7 an output file or directory not created or written
//   8 (oxu) a pattern or member name that matched nothing
#pragma once

#include "oxu/reader.h"

namespace frontend {

namespace exit_status {
constexpr int ok = 0;
constexpr int usage = 1;
constexpr int not_supported = 2;
constexpr int damaged = 3;
constexpr int not_archive = 4;
constexpr int cannot_open = 5;
constexpr int no_memory = 6;
constexpr int cannot_write = 7;
constexpr int not_matched = 8;
}  // namespace exit_status

// The exit status of a run that ends with the library's `status`; ok and
// end give 0, a status this table does not know gives 3 (damaged).
int exit_status_of(oxu::Status status);

}  // namespace frontend
