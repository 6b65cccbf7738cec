// SPDX-License-Identifier: MIT
// Output stage for members whose call operands were translated: undoes the
// translation, adds every written byte to g_crc and writes, piece by piece.
#pragma once

#include <cstdint>
#include <cstdio>

// One piece (len >= 1) of a member at member offset pos; last = 1 for the
// member's final piece.  Returns 0 or err::write_failed.
int e8ut_crc_write(FILE *out, const uint8_t *data, int len, uint32_t pos, uint32_t total,
                   int last);

// Translators: scan data[0 .. limit) for 0xE8; return the bytes consumed
// beyond limit (>= 0) or err::write_failed.
int e8ut_crc_wr16(FILE *out, const uint8_t *data, int limit, uint32_t pos);
int e8ut_crc_wr32(FILE *out, const uint8_t *data, int limit, uint32_t pos, uint32_t total);
