// SPDX-License-Identifier: MIT
// The walk over the directory entries: listing and extraction.
#pragma once

#include <string>

#include "archive/directory.h"
#include "archive/display.h"

// The archive walk; 0 when it ended normally or after its own message.
int extract_files();

// Prints one listing line.
void list_dirent(const dir_entry *entry, const std::string &name, const Display &display);
