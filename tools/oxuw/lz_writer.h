// SPDX-License-Identifier: MIT
// LZ payload writer at the symbol level: the payload header (ndist, nrows
// and the rows of code lengths, or the fixed set), then literals, matches,
// row switches and multimedia region switches, each coded with the current
// row's canonical codes.  It keeps the two repeat distances exactly as the
// reader does, so a match may be written by its distance (the writer picks
// the symbol) or by an explicit distance symbol and extra field.
//
// Tests use it to write exactly chosen streams; the block encoder
// (lz_encoder.h) feeds it the symbols of its parse.  Anything that has no
// code in the current row, or that the reader would refuse, throws
// std::invalid_argument.
#pragma once

#include <cstdint>
#include <vector>

#include "oxuw/bitwriter.h"
#include "oxuw/lz_format.h"

namespace oxuw {

// One coded item of an LZ payload.
struct LzSymbol {
    uint16_t main = 0;        // main alphabet symbol 0..287
    uint8_t main_bits = 0;    // bits of the field after it (length extra, 15-bit field, region delta)
    uint8_t dsym = 0xFF;      // distance symbol, 0xFF when none
    uint8_t dist_bits = 0;    // extra bits after the distance symbol
    uint8_t len_class = 0;    // match length 2 -> 2, length 3 -> 3, otherwise 0
    uint32_t main_extra = 0;
    uint32_t dist_extra = 0;

    bool is_match() const { return main >= sym_first_length && main <= sym_long_length; }
    int alphabet(int ndist) const { return len_class == 2 ? 1 : (len_class == 3 && ndist == 3 ? 2 : 0); }
};

// The two repeat distances as the reader keeps them.
struct RepeatDistances {
    uint32_t last = 0;
    uint32_t prev = 0;

    // The symbol the writer uses for a distance, and updates the state as
    // the reader will: the repeat symbols 0 and 1 when the distance equals
    // one of them, 2..5 for distances 1..4, else the explicit symbol.
    SymbolCode choose(uint32_t dist);
    // Applies a distance symbol (with its extra field) and returns the distance.
    uint32_t apply(int dsym, uint32_t extra);
};

LzSymbol literal_symbol(uint8_t b);
LzSymbol region_symbol(unsigned delta);
LzSymbol row_switch_symbol();
// A match with an already chosen distance symbol.
LzSymbol match_symbol(uint32_t len, int dsym, uint32_t dist_extra);

class LzWriter {
public:
    // Transmitted rows: `rows` holds nrows x row_stride(ndist) lengths.
    LzWriter(BitWriter &out, int ndist, std::vector<uint8_t> rows);
    // The fixed set for a block whose end lies at `reach` (history + length).
    static LzWriter fixed(BitWriter &out, int ndist, int32_t reach);

    // ndist, nrows, then the set coded by write_code_length_set (nothing for
    // the fixed set).
    void write_header();
    // ndist and nrows only: the caller then writes the set itself (for
    // example with explicit pre-code lengths and symbols).
    void write_header_fields();

    void literal(uint8_t b);
    // Picks the distance symbol the usual way (repeat symbols first).
    void match(uint32_t len, uint32_t dist);
    // A match with an explicitly chosen distance symbol and extra field.
    void match_with_symbol(uint32_t len, int dsym, uint32_t dist_extra = 0);
    void row_switch();
    void region(unsigned delta);
    void put(const LzSymbol &s);

    int ndist() const { return ndist_; }
    int nrows() const { return nrows_; }
    int row() const { return row_; }
    const RepeatDistances &repeats() const { return rep_; }
    uint32_t region_count() const { return regions_; }

private:
    void load_row(int r);

    BitWriter *out_;
    int ndist_;
    int nrows_;              // 0 for the fixed set
    std::vector<uint8_t> rows_;
    int row_ = 0;            // row in use
    RepeatDistances rep_;
    uint32_t regions_ = 0;   // region switches written
    std::vector<uint32_t> main_codes_;
    std::vector<uint32_t> dist_codes_[3];
    const uint8_t *lengths_ = nullptr;  // first length of the row in use
};

}  // namespace oxuw
