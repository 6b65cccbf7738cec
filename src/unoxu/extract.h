// SPDX-License-Identifier: MIT
// Member extraction: messages for what the disk writer did, the CRC check.
#pragma once

#include "oxu/extract.h"
#include "oxu/reader.h"
#include "frontend/terminal.h"
#include "unoxu/driver.h"

namespace unoxu {

// Extracts one entry.  Returns 0 to go on, 1 when the walk must stop with 0
// (after a write failure), or a negative code that ends the walk.
int extract_member(oxu::Reader &reader, oxu::DiskWriter &output, const frontend::Display &display,
                   const oxu::Entry &entry, Run &run, long &errors);

}  // namespace unoxu
