// SPDX-License-Identifier: MIT
// Forward multimedia (byte delta) filter for LZ blocks of member data.
//
// The LZ data of a block may switch the filter at output positions (main
// symbol 287 with a 3-bit distance d).  Within a region of distance d the
// block carries each byte minus the byte d places before it; the reader
// restores the regions in increasing order of position once the block is
// decoded.  Bytes before the block's first switch are not filtered; a switch
// with d = 0 ends filtering; every block starts unfiltered, so a region that
// goes on into the next block is switched on again at its offset 0.
//
// Which form the reader's buffer holds: the reader keeps every byte in front
// of an LZ block in the form that its own block carried.  Bytes of earlier LZ
// blocks are there as their LZ data wrote them (the reader filters the tail
// it keeps back again before the next block, and never restores the older
// history); bytes of stored and BWT blocks are there as they are.  Inside the
// block being restored, a byte d places back has already been restored.  So:
//   filtered[q] = data[q] - (q >= d ? data[q - d] : history view[q - d])
// where the history view is the bytes in front of the block in the form just
// described: for a byte of an earlier LZ block, the `filtered` array this
// file produced for that block (which equals the block's bytes outside its
// regions); for a byte of a stored or BWT block, the byte itself.  The array
// returned for a block is therefore also that block's contribution to the
// history view of the blocks after it, and it is exactly what the LZ encoder
// must code: LZ matches copy from the buffer in this same form, so they too
// must be found in the history view, not in the original bytes.
//
// The LZ encoder must emit each switch when its output position reaches the
// switch's offset (a match must not run across a switch offset), and must
// never emit switches in directory blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxuw {

constexpr size_t mm_max_switches = 1024;   // the reader's region list holds this many per block
constexpr int mm_max_distance = 7;

struct MmSwitch {
    uint32_t offset = 0;   // position in the block (0 .. len - 1) where the region starts
    uint8_t distance = 0;  // 1..7 filters, 0 stops filtering
};

// Regions that make the block cheaper to code: found segment by segment from
// the order-0 entropy of the bytes and of their deltas, kept only where a
// delta wins clearly (sampled sound, images, tables of numbers); text and
// code get none.  history_len is the number of bytes in front of the block
// in the reader's buffer: no region reaches before them.  Offsets increase,
// at most mm_max_switches switches.
std::vector<MmSwitch> choose_mm_regions(const uint8_t *data, size_t len, size_t history_len);

// Writes the block's filtered form into filtered[0 .. len).  history points
// just past the history view (history[-1] is the byte right before the
// block) and history_len bytes of it may be read.  Throws
// std::invalid_argument for switches out of order, beyond the block, with a
// distance above 7, more than mm_max_switches of them, or reaching before
// the history.
void apply_mm_filter(const uint8_t *data, size_t len, const uint8_t *history, size_t history_len,
                     const std::vector<MmSwitch> &switches, uint8_t *filtered);

struct MmBlock {
    std::vector<MmSwitch> switches;
    std::vector<uint8_t> filtered;   // what the LZ data carries; the block's part of the history view
};

// choose_mm_regions then apply_mm_filter.
MmBlock mm_filter_block(const uint8_t *data, size_t len, const uint8_t *history, size_t history_len);

}  // namespace oxuw
