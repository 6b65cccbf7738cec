// SPDX-License-Identifier: MIT
// Archive location, header validation and the archive comment.
#pragma once

#include <cstdint>
#include <string>

#include "archive/reader_core.h"

namespace oxu {

// Finds the signature within the first 32768 bytes; sets geometry.exesize.
int find_start(ReaderCore &core);

// Reads and checks the comment block at exesize + offset into core.comment
// and hands it to the options' on_comment.
int show_oxucomment(ReaderCore &core, unsigned offset);

// Locates and validates the archive, reads the comment and prepares the
// directory stream and the unit state.  Returns 1 when the archive has
// entries (core.info.entry_count of them), 0 for an archive without
// entries, or a negative code; core.faults says what failed.
int open_archive(ReaderCore &core);

}  // namespace oxu
