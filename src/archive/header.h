// SPDX-License-Identifier: MIT
// Archive location, header validation and the archive comment.
#pragma once

#include "archive/display.h"

// Finds the signature within the first 32768 bytes; sets g_exesize.
int find_start();

// Reads, checks and prints (as `display` says) the comment block at g_exesize + offset.
int show_oxucomment(unsigned offset, const Display &display);

// First half of the walk: locates and validates the archive, prints the
// comment and prepares the directory stream and the unit state.  Returns 1
// when the walk should go on with *entries entries, 0 for an archive without
// entries, or a negative code.
int open_archive(unsigned *entries, const Display &display = Display());
