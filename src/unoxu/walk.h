// SPDX-License-Identifier: MIT
// The walk over the directory entries: listing and extraction.
#pragma once

#include <string>

#include "oxu/reader.h"
#include "unoxu/display.h"
#include "unoxu/driver.h"

namespace unoxu {

// Opens the archive `name` and walks it; 0 when it ended normally or after
// its own message, else a negative code for show_error.
int extract_files(const std::string &name, Run &run);

// Prints one listing line.
void list_dirent(const oxu::Entry &entry, const Display &display);

}  // namespace unoxu
