// SPDX-License-Identifier: MIT
// LZ block encoder: parses a block against the history the reader will hold
// in front of it (hash chains, lazy matching, both repeat distances, long
// matches up to 33026 bytes), then codes the parse with Huffman codes built
// from the block's statistics: one or several rows of code lengths (row
// switches where the statistics change enough to pay for a new row), or the
// fixed set when that is smaller.
#pragma once

#include <cstdint>
#include <vector>

#include "oxuw/bitwriter.h"
#include "oxuw/lz_writer.h"

namespace oxuw {

// A multimedia region switch: from `pos` (an offset within the block) on,
// the block's bytes are filtered with delta distance `delta` (0: unfiltered).
struct LzRegion {
    uint32_t pos = 0;
    uint8_t delta = 0;
};

struct LzBlockInput {
    // The block's bytes in the form the reader's LZ decoder writes them
    // (inside filtered regions: the filtered bytes).
    const uint8_t *data = nullptr;
    uint32_t len = 0;
    // The history_len bytes right in front of data (data - history_len ..
    // data - 1) are the history the reader holds, in the same form.
    uint32_t history_len = 0;
    // Region switches, in order of position, each below len.
    std::vector<LzRegion> regions;
};

struct LzOptions {
    int ndist = 0;   // 0: choose; 1..3: use exactly this many distance alphabets
    int rows = 0;    // 0: choose; n: split into n rows (fewer only if the block has fewer symbols)
    int fixed = -1;  // -1: choose; 0: transmitted rows; 1: the fixed set (needs ndist <= 2)
    int level = 6;   // 0: literals only; 1..9: match search effort
    uint32_t max_distance = 0;  // 0: as far as the history and the format allow
};

// What the encoder chose, for tests and statistics.
struct LzBlockStats {
    int ndist = 0;
    int nrows = 0;   // 0 for the fixed set
    uint32_t literals = 0;
    uint32_t matches = 0;
    uint32_t repeat_matches = 0;
    size_t bits = 0; // payload bits
};

// The parse of a block: literals, matches (distance symbols already chosen
// through the repeat distances) and the region switches.
std::vector<LzSymbol> parse_lz_block(const LzBlockInput &in, const LzOptions &opt);

// Writes the whole payload (header, code lengths, symbols) for the parse.
LzBlockStats write_lz_symbols(BitWriter &out, const std::vector<LzSymbol> &syms, const LzBlockInput &in,
                              const LzOptions &opt);

// parse_lz_block followed by write_lz_symbols.
LzBlockStats encode_lz_payload(BitWriter &out, const LzBlockInput &in, const LzOptions &opt);

}  // namespace oxuw
