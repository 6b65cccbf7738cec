// SPDX-License-Identifier: MIT
// Block framing and member decompression: decodes a compression unit block
// by block and delivers one member's bytes, keeping the unit state between
// calls so that consecutive members of a unit are decoded once.
#pragma once

#include <cstdint>
#include <cstdio>

// History kept in front of an LZ block, by its overlap row and column.
extern const int32_t g_overlaps[3][8];

// Writes the member's bytes to out.  Returns 0 (g_crc then holds the
// member's CRC-32, or the running register if the unit ran out), or a
// negative code (err::write_failed when a write failed).
int decomp(FILE *out, uint32_t unitpos, uint32_t offset, uint32_t size, int attrib);
