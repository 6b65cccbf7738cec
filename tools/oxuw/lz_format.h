// SPDX-License-Identifier: MIT
// Constants and symbol mappings of the LZ block format, as the writer needs
// them: the history table, the main alphabet's length symbols, the distance
// symbols shared by the three distance alphabets, the layout of a row of
// code lengths and the built-in fixed set.
#pragma once

#include <array>
#include <cstdint>

namespace oxuw {

// Block methods of member data (directory blocks use 0 and 1 only).
constexpr int method_stored = 0;
constexpr int method_lz = 1;
constexpr int method_bwt = 2;
constexpr int method_lz_alt = 3;  // decoded exactly like method_lz

// History kept in front of an LZ block, by overlap row and column.
constexpr uint32_t overlap_bytes(int row, int col)
{
    constexpr uint32_t narrow[8] = {0x8000, 0x10000, 0x12000, 0x18000, 0x1E000, 0x24000, 0x2A000, 0x30000};
    return row == 2 ? static_cast<uint32_t>(col == 0 ? 0x8000 : 0x10000 * (col + 1)) : narrow[col];
}
constexpr uint32_t max_history = 0x80000;
constexpr uint32_t max_blocklen = 0xFFFFF;

// Main alphabet.
constexpr int main_symbols = 288;
constexpr int sym_row_switch = 256;
constexpr int sym_first_length = 257;
constexpr int sym_long_length = 286;   // length 259 + 15-bit field
constexpr int sym_region = 287;        // multimedia region switch + 3-bit field
constexpr uint32_t min_match = 2;
constexpr uint32_t max_match = 259 + 0x7FFF;  // 33026

// Distance alphabets: sizes and offsets within a row of code lengths.
constexpr int dist_alphabet_size[3] = {42, 14, 28};
constexpr int dist_alphabet_offset[3] = {288, 330, 344};
constexpr int row_stride(int ndist) { return ndist == 3 ? 372 : 344; }
constexpr int fixed_set_size = 344;
constexpr int max_rows = 63;

// Which distance alphabet carries the distance of a match of length len.
constexpr int distance_alphabet(uint32_t len, int ndist)
{
    return len == 2 ? 1 : (len == 3 && ndist == 3 ? 2 : 0);
}

// Largest distance an explicit symbol of the alphabet reaches.
constexpr uint32_t alphabet_max_distance(int alphabet)
{
    return alphabet == 0 ? 1048576u : alphabet == 1 ? 64u : 8192u;
}

struct SymbolCode {
    uint16_t symbol = 0;
    uint8_t extra_bits = 0;
    uint32_t extra = 0;
};

// Main symbol and extra field for a match length 2..33026.
SymbolCode length_code(uint32_t len);

// Explicit distance symbol (2..41) and extra field for a distance 1..2^20;
// distances 1 to 4 use symbols 2 to 5, which have no extra field.
SymbolCode distance_code(uint32_t dist);

// Base distance and extra-bit count of explicit distance symbol 6..41.
uint32_t distance_base(int symbol);
int distance_extra_bits(int symbol);

// Base length and extra-bit count of length symbol 266..285.
uint32_t length_base(int symbol);
int length_extra_bits(int symbol);

// The fixed set for a block whose end lies at `reach` in the reader's
// buffer (history plus block length): 344 lengths.
std::array<uint8_t, fixed_set_size> fixed_code_lengths(int32_t reach);

}  // namespace oxuw
