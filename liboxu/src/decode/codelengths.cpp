// SPDX-License-Identifier: MIT
// Code-length sets: the built-in fixed set of the LZ decoder, and the
// transmitted sets of both decoders.  A transmitted set starts with the
// lengths of a 21-symbol pre-code; the pre-code then codes every length as a
// difference modulo 17 from a reference (the length one row above when that
// is not 0, else the last value written), or as a zero run or repeat run
// whose count is written in bijective base 2, lowest digit first.
#include "decode/codelengths.h"

#include <algorithm>

#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/huffman.h"

namespace oxu {

namespace {

constexpr int precode_symbols = 21;
constexpr int precode_width = 6;
constexpr int precode_tree_peek = 16;

// Run multipliers only need to exceed the largest array (63 rows of 372);
// capping them keeps a long chain of run symbols from overflowing.
constexpr uint32_t max_run_multiplier = uint32_t{1} << 20;

// Reads the pre-code lengths: 5-bit values, 0 and 1 skip entries as digits
// of a bijective base-2 count, 2 to 17 give the length value - 1.
int read_precode_lengths(BitReader &br, uint8_t *lengths)
{
    std::fill(lengths, lengths + precode_symbols, uint8_t{0});
    int index = 0;
    int step = 1;
    while (index < precode_symbols) {
        const uint32_t value = br.read_bits(5);
        if (value <= 1) {
            index += step << value;
            step <<= 1;
        } else if (value <= 17) {
            lengths[index++] = static_cast<uint8_t>(value - 1);
            step = 1;
        } else {
            return br.faults.fail(err::damaged, "pre-code length value %u above 17 (at pre-code "
                                  "symbol %d)", value, index);
        }
    }
    return 0;
}

// Decodes one pre-code symbol; err::damaged at an empty mark.
int decode_precode_symbol(BitReader &br, const int32_t *table, const int32_t (*tree)[2],
                          const uint8_t *lengths)
{
    int32_t entry = static_cast<int32_t>(br.need_bits(precode_width) &
                                         ((uint32_t{1} << precode_width) - 1));
    entry = table[entry];
    if (entry == huff_empty)
        return err::damaged;
    if (entry < 0) {
        uint32_t bits = br.need_bits(precode_tree_peek) >> precode_width;
        int node = -entry;
        for (;;) {
            entry = tree[node][bits & 1];
            bits >>= 1;
            if (entry <= 0)
                break;
            node = entry;  // always a later node: the walk ends
        }
        if (entry == huff_empty)
            return err::damaged;
        entry = -entry;
    }
    br.drop_bits(lengths[entry]);
    return entry;
}

}  // namespace

void load_fixed_codes(uint8_t *lengths, int reach)
{
    std::fill(lengths + 0, lengths + 244, uint8_t{8});
    std::fill(lengths + 244, lengths + 256, uint8_t{9});
    lengths[256] = 0;
    std::fill(lengths + 257, lengths + 261, uint8_t{9});
    std::fill(lengths + 261, lengths + 266, uint8_t{10});
    std::fill(lengths + 266, lengths + 288, uint8_t{11});
    if (reach > 8192) {
        std::fill(lengths + 288, lengths + 310, uint8_t{5});
        std::fill(lengths + 310, lengths + 330, uint8_t{6});
    } else {
        // Distances stay within 8192 bytes: symbols 28 and up are unused.
        std::fill(lengths + 288, lengths + 292, uint8_t{4});
        std::fill(lengths + 292, lengths + 316, uint8_t{5});
        std::fill(lengths + 316, lengths + 330, uint8_t{0});
    }
    std::fill(lengths + 330, lengths + 332, uint8_t{3});
    std::fill(lengths + 332, lengths + 344, uint8_t{4});
}

int load_hcodes(BitReader &br, uint8_t *lengths, int stride, int count, int reach)
{
    if (count == 0) {
        load_fixed_codes(lengths, reach);
        return 0;
    }

    uint8_t precode_lengths[precode_symbols];
    int result = read_precode_lengths(br, precode_lengths);
    if (result < 0)
        return result;
    uint32_t codes[precode_symbols];
    int32_t table[1 << precode_width];
    int32_t tree[precode_symbols][2];
    make_codes(codes, precode_lengths, precode_symbols);
    make_decode_tables(table, tree, codes, precode_lengths, precode_width, precode_symbols);

    const int end = stride * count;
    int pos = 0;
    int last = 0;  // the last length written by a difference or repeat
    uint32_t zero_multiplier = 1;
    uint32_t repeat_multiplier = 1;

    while (pos < end) {
        const int symbol = decode_precode_symbol(br, table, tree, precode_lengths);
        if (symbol < 0)
            return br.faults.fail(symbol, "code length %d of %d: the bits begin no symbol of the "
                                  "pre-code, whose lengths make %s", pos, end,
                                  code_shape(precode_lengths, precode_symbols));

        if (symbol <= 16) {
            const int reference =
                (pos >= stride && lengths[pos - stride] != 0) ? lengths[pos - stride] : last;
            last = reference + symbol;
            if (last > 16)
                last -= 17;
            lengths[pos++] = static_cast<uint8_t>(last);
            zero_multiplier = repeat_multiplier = 1;
        } else if (symbol <= 18) {
            const uint32_t run = zero_multiplier << (symbol - 17);
            const int n = static_cast<int>(std::min<uint32_t>(run, static_cast<uint32_t>(end - pos)));
            std::fill(lengths + pos, lengths + pos + n, uint8_t{0});
            pos += n;
            zero_multiplier = std::min(zero_multiplier << 1, max_run_multiplier);
            repeat_multiplier = 1;
        } else {
            const uint32_t run = repeat_multiplier << (symbol - 19);
            const int n = static_cast<int>(std::min<uint32_t>(run, static_cast<uint32_t>(end - pos)));
            for (int i = 0; i < n; ++i, ++pos) {
                if (pos >= stride && lengths[pos - stride] != 0)
                    last = lengths[pos - stride];
                lengths[pos] = static_cast<uint8_t>(last);
            }
            repeat_multiplier = std::min(repeat_multiplier << 1, max_run_multiplier);
            zero_multiplier = 1;
        }
    }
    return 0;
}

}  // namespace oxu
