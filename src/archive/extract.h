// SPDX-License-Identifier: MIT
// Member extraction: output names, directories, file creation, CRC check.
#pragma once

#include <string>

#include "archive/directory.h"
#include "archive/display.h"
#include "archive/output_dir.h"

// Extracts one entry.  Returns 0 to go on, 1 when the walk must stop with 0
// (after a write failure), or a negative code that ends the walk.
int extract_member(OutputDir &output, const Display &display, const dir_entry &entry, const std::string &name,
                   const std::string &comment, long &errors);
