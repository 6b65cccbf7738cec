// SPDX-License-Identifier: MIT
// The multimedia filter: a byte-wise delta over regions of an LZ block.
//
// A RegionList holds the regions met by the LZ decoder.  One reader object
// has one list: an LZ directory block appends to it too, and its entries
// then take part in the next history move of the unit in progress.  reverse_mm
// restores the member's bytes at the end of a block; redo_mm puts the bytes
// that stay as history back into the form the LZ decoder wrote, before the
// next block is decoded behind them.
#pragma once

#include <cstdint>

namespace oxu {

constexpr int mmlist_size = 1024;

struct RegionList {
    uint32_t mmlist[mmlist_size] = {};  // region entries: position in bits 0..23, distance above
    int mmptr = 0;                      // entries in mmlist

    // Lists are equal when they hold the same entries; what lies past the
    // count is never read.
    bool operator==(const RegionList &other) const;
    bool operator!=(const RegionList &other) const { return !(*this == other); }
};

// Restores the regions of the list in buffer[0 .. end).
void reverse_mm(const RegionList &regions, uint8_t *buffer, uint32_t end);

// Re-filters the block buffer (exmemory + 1 bytes, or null) from
// blockstart - keep up to blockstart.
void redo_mm(const RegionList &regions, uint8_t *blockbuffer, uint32_t exmemory,
             uint32_t blockstart, uint32_t keep);

}  // namespace oxu
