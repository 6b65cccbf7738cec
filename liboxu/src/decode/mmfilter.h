// SPDX-License-Identifier: MIT
// The multimedia filter: a byte-wise delta over regions of an LZ block.
//
// g_mmlist (state.h) holds the regions met by the LZ decoder.  reverse_mm
// restores the member's bytes at the end of a block; redo_mm puts the bytes
// that stay as history back into the form the LZ decoder wrote, before the
// next block is decoded behind them.
#pragma once

#include <cstdint>

// Restores the regions of g_mmlist in buffer[0 .. end).
void reverse_mm(uint8_t *buffer, uint32_t end);

// Re-filters g_blockbuffer from g_blockstart - keep up to g_blockstart.
void redo_mm(uint32_t keep);
