// SPDX-License-Identifier: MIT
// The walk over the directory entries: listing and extraction.
#pragma once

#include <string>

#include "oxu/reader.h"
#include "frontend/terminal.h"
#include "unoxu/driver.h"

namespace unoxu {

// Opens the archive `name` and walks it; ok when it ended normally or after
// its own message, else the failure for show_error.
oxu::Status extract_files(const std::string &name, Run &run);

// Prints one listing line.
void list_dirent(const oxu::Entry &entry, const frontend::Display &display);

}  // namespace unoxu
