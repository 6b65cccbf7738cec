// SPDX-License-Identifier: MIT
// Block-sorting decoder: up to six Huffman tables switched by selectors
// every 50 symbols, move-to-front and run coding of the front byte, then the
// inverse Burrows-Wheeler transform of the block and its end sentinel.
//
// The transformed block has len + 1 positions (the block's bytes and the
// sentinel); all of them are filled while decoding, so the caller's buffer
// holds len + 1 bytes, and the first len of them hold the block on return.
//
// Damaged data must stay inside the buffers and end:
//  - every symbol fills at least one position and runs are clipped to the
//    end, so decoding stops after at most len + 1 symbols even when the bit
//    reader is feeding the file's last bytes over and over;
//  - every sentinel symbol writes 0 at its position.  Only the last one is
//    the sentinel; the positions of earlier ones take part in the inverse
//    transform as bytes 0, which keeps every row number at or below len;
//  - a block without a sentinel symbol counts the byte at position 0 while
//    its link is 0, so a row number can reach len + 1.  The walk then never
//    leaves position 0, but the link vector has a spare word all the same.
#include "decode/bwt.h"

#include <cstring>

#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/codelengths.h"
#include "decode/huffman.h"
#include "decode/heap_memory.h"

namespace oxu {

namespace {

constexpr int alphabet_size = 258;  // 2 run digits, 255 list positions, the sentinel
constexpr int symbol_sentinel = 257;
constexpr int max_tables = 6;
constexpr int table_width = 9;
constexpr int group_size = 50;
constexpr uint32_t row_mask = 0xFFFFFF;

struct decode_set {
    DecodeTables<table_width, alphabet_size> tables;
    uint8_t lengths[alphabet_size];
};

// Reads one code-length set and builds its decode structures.
int load_table(BitReader &br, decode_set &set)
{
    int result = load_hcodes(br, set.lengths, alphabet_size, 1, 0);
    if (result < 0)
        return result;
    uint32_t codes[alphabet_size];
    build_decode_tables(set.tables, codes, set.lengths, alphabet_size);
    return 0;
}

}  // namespace

int expand_bwt(BitReader &br, uint8_t *data, int len, const AllocationGate *gate)
{
    if (len < 0 || static_cast<uint32_t>(len) >= row_mask)
        return br.faults.fail(err::damaged, "block-sorted block of %d bytes (at most %u)", len,
                              row_mask - 1);
    const uint8_t bias = static_cast<uint8_t>(br.read_bits(8));
    const int ntables = static_cast<int>(br.read_bits(3));
    if (ntables == 0 || ntables > max_tables)
        return br.faults.fail(err::damaged, "block-sorted block with %d Huffman tables (1 to %d)",
                              ntables, max_tables);

    decode_set sets[max_tables];
    for (int t = 0; t < ntables; ++t) {
        int result = load_table(br, sets[t]);
        if (result < 0) {
            br.faults.append(" in Huffman table %d of %d", t + 1, ntables);
            return result;
        }
    }

    // The groups begin at a whole count of bits: drop the count's odd bits
    // but leave the accumulator alone.  The bits above the count stay and
    // the next refill adds its bytes onto them.
    br.align_count();

    uint8_t symbols[256];
    for (int i = 0; i < 256; ++i)
        symbols[i] = static_cast<uint8_t>(i);
    uint8_t selectors[max_tables];
    for (int i = 0; i < max_tables; ++i)
        selectors[i] = static_cast<uint8_t>(i);
    // byte_count[b + 1]: positions holding byte b.
    uint32_t byte_count[257] = {};
    uint32_t multiplier = 1;  // value of the next run digit
    int group = group_size;
    uint32_t sentinel = 0;
    uint32_t position = 0;
    const uint32_t end = static_cast<uint32_t>(len) + 1;
    const decode_set *set = &sets[0];
    const uint32_t selector_mask = (uint32_t{1} << ntables) - 1;

    LocalBits bits = br.load_bits();
    while (position < end) {
        if (group == group_size) {
            need_bits(bits, ntables);
            const uint32_t selector = bits.buf & selector_mask;
            int ones = 0;
            while (ones < ntables && ((selector >> ones) & 1))
                ++ones;
            if (ones == ntables) {
                br.store_bits(bits);
                return br.faults.fail(err::damaged, "selector at byte %u runs past the last of %d tables",
                                      position, ntables);
            }
            drop_bits(bits, ones + 1);
            const uint8_t chosen = selectors[ones];
            std::memmove(selectors + 1, selectors, static_cast<size_t>(ones));
            selectors[0] = chosen;
            set = &sets[chosen];
            group = 0;
            continue;
        }
        ++group;
        const int symbol = decode_symbol(bits, set->tables);
        if (symbol < 0) {
            br.store_bits(bits);
            return br.faults.fail(err::damaged, "byte %u of %u: the bits begin no code of Huffman "
                                  "table %d, whose lengths make %s", position, end - 1,
                                  static_cast<int>(set - sets) + 1,
                                  code_shape(set->lengths, alphabet_size));
        }
        if (symbol <= 1) {
            // Run digit of a bijective base-2 count of the front byte.
            uint32_t count = multiplier << symbol;
            if (count > end - position)
                count = end - position;
            const uint8_t b = symbols[0];
            byte_count[b + 1] += count;
            if (count <= 8 && end - position >= 8) {
                // Most runs are short: one word of the byte, of which the
                // bytes past the run are overwritten by the positions that
                // follow (every position up to the end is written in order).
                const uint64_t pattern = b * uint64_t{0x0101010101010101};
                std::memcpy(data + position, &pattern, 8);
            } else {
                std::memset(data + position, b, count);
            }
            position += count;
            // A run that reaches the multiplier's bound has filled the
            // block; stopping the doubling there changes nothing.
            if (multiplier <= row_mask)
                multiplier <<= 1;
        } else if (symbol < symbol_sentinel) {
            const int index = symbol - 1;
            const uint8_t b = symbols[index];
            if (index < 7) {
                // Near the front, as most are: shift the first word of the
                // list by one byte within the moved entries.
                uint64_t front;
                std::memcpy(&front, symbols, 8);
                const uint64_t moved = (uint64_t{1} << (8 * index + 8)) - 1;
                front = (front & ~moved) | ((front << 8) & moved) | b;
                std::memcpy(symbols, &front, 8);
            } else {
                std::memmove(symbols + 1, symbols, static_cast<size_t>(index));
                symbols[0] = b;
            }
            data[position++] = b;
            ++byte_count[b + 1];
            multiplier = 1;
        } else {
            sentinel = position;
            data[position++] = 0;
            multiplier = 1;
        }
    }

    br.store_bits(bits);

    // First row of each byte in the sorted first column; row 0 is the
    // sentinel's.
    byte_count[0] = 1;
    for (int b = 1; b < 256; ++b)
        byte_count[b] += byte_count[b - 1];

    // Link at each position: its byte in the top 8 bits, and the row that
    // begins with that occurrence of the byte below.
    HeapArray<uint32_t> link_vector;
    if (!link_vector.allocate_zeroed(static_cast<size_t>(end) + 1, gate, MemoryUse::links))
        return br.faults.fail(err::no_memory, "no memory for the %u links of a block-sorted block",
                              end + 1);
    uint32_t *const links = link_vector.data();
    for (uint32_t l = 0; l < sentinel; ++l) {
        const uint8_t b = data[l];
        links[l] = (static_cast<uint32_t>(b) << 24) | byte_count[b]++;
    }
    for (uint32_t l = sentinel + 1; l < end; ++l) {
        const uint8_t b = data[l];
        links[l] = (static_cast<uint32_t>(b) << 24) | byte_count[b]++;
    }

    // Rebuild the block from its end: row 0 ends with the last byte.
    uint32_t r = 0;
    for (uint32_t i = static_cast<uint32_t>(len); i-- > 0;) {
        r = links[r & row_mask];
        data[i] = static_cast<uint8_t>((r >> 24) + bias);
    }
    return 0;
}

}  // namespace oxu
