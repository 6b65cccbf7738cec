// SPDX-License-Identifier: MIT
// Block-sorting block encoder (block method 2): Burrows-Wheeler transform
// with an end-of-string sentinel, move-to-front, bijective base-2 run coding
// of the front byte, and up to six Huffman tables switched every 50 symbols.
//
// PRECONDITION of encode_bwt_block.  `out` already holds the block's 45-bit
// header (method 4 bits, lastblock 1, blocklen 20, nextpos 20), written
// starting at a byte boundary of `out`: that byte is where the reader starts
// its bit reader for the block, so out.bit_count() - 45 must be a multiple of
// 8 when the call is made.  The header's values are not looked at (nextpos
// may be patched into the bytes afterwards); only its position matters.
//
// Why the position matters: after the last code-length table the reader
// rounds its bit count down to a whole byte without emptying its
// accumulator, so the fraction of a byte it had already fetched is thrown
// away and its next refill starts at a fetched-byte boundary.  Where that
// happens depends on every peek width and refill since the block header, so
// the encoder replays the reader's fetching over the header and its own
// tables and places the group data accordingly: the first whole bytes that
// the reader had already fetched carry the first bits of the groups, the
// discarded part of the last fetched byte is zero, and the rest follows from
// the next byte on.  Zero there keeps the accumulator's bits above its count
// clear, so later refills simply append.
//
// The bytes written decode, through the reader, to exactly data[0 .. len).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "oxuw/bitwriter.h"

namespace oxuw {

// Largest block the format's 20-bit length field can describe.
constexpr size_t bwt_max_block = 0xFFFFF;

struct BwtOptions {
    uint8_t bias = 0;        // added by the reader to every decoded byte; pre-subtracted here
    int max_tables = 6;      // 1..6 Huffman tables at most
    int refine_passes = 4;   // rounds of group-to-table assignment and table rebuilding
};

// Appends the block's payload (bias, table count, tables, groups) to `out`.
// len <= bwt_max_block.  Throws std::invalid_argument when the precondition
// on `out` does not hold or len is too large, std::logic_error if the
// replay of the reader disagrees with the tables that were written.
void encode_bwt_block(BitWriter &out, const uint8_t *data, size_t len,
                      const BwtOptions &options = BwtOptions());

// Suffix array of data[0 .. n) with an end-of-string sentinel that sorts
// before every byte: sa receives n + 1 entries, sa[0] = n (the empty suffix).
// Linear time (induced sorting), so repetitive data costs no more than any.
void build_suffix_array(const uint8_t *data, size_t n, std::vector<int32_t> &sa);

// The transformed block: last[r] is the byte preceding the r-th smallest
// suffix (r = 0 .. n).  Returns the row that holds the sentinel (the row of
// the whole block); last[] at that row is set to 0.
size_t bwt_forward(const uint8_t *data, size_t n, std::vector<uint8_t> &last);

}  // namespace oxuw
