// SPDX-License-Identifier: MIT
// CRC-32 (reflected, polynomial 0xEDB88320) as the archive uses it.
//
// `block_crc` neither presets nor complements: callers start from
// 0xFFFFFFFF and complement the result.  The byte-wise table `g_crctbl`
// (declared in state.h) is filled by `fill_crc_table`, which the driver calls
// once the archive is open; the wider tables used to take several bytes per
// step are derived from it at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills g_crctbl from its rule and derives the multi-byte step tables.
void fill_crc_table();

// Feeds `length` bytes into the register `crc` and returns the new register.
uint32_t block_crc(const uint8_t *data, size_t length, uint32_t crc);
