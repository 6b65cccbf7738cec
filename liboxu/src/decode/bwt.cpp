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

// ---- The inverse transform ----------------------------------------------------
//
// Both forms below give the bytes of the same walk.  Let L(p) be the byte at
// position p (0 at the sentinel's position and at the spare word) and T(p)
// the row that begins with that occurrence of it: first_row[L(p)] plus the
// count of earlier positions holding the same byte, and 0 at the sentinel's
// position and at the spare word.  From row r = 0, the walk writes L(r) and
// moves to T(r), filling the block from its end.
//
// Each step is a load whose address is the previous load's result, from a
// vector of megabytes: one cache miss per byte, the cost of the whole
// decoder.  The two-step form halves the chain: its word at p holds L(p) and
// T(T(p)), and the byte in between, L(T(p)), follows from the row the word
// leads to, because L(q) is the byte whose rows hold T(q) (every T(q) lies
// in the rows of its own byte, or is 0 where L(q) is 0).  That holds unless
// a block has more than one sentinel symbol: the earlier ones are counted as
// bytes 0 in the rows of byte 0 without being counted in its size, and can
// push rows of byte 0 into those of byte 1.  Such blocks, and blocks with
// rows of 20 bits or more (the two-step form keeps a row in 20 bits while
// it builds the word), take the one-step form.

constexpr uint32_t two_step_rows = uint32_t{1} << 20;
constexpr uint32_t two_step_mask = two_step_rows - 1;

// The byte that begins each row of the sorted first column: a table of the
// byte at every 128th row, then a step forward over the bytes whose first
// rows lie between (rarely more than one).
class FirstColumn {
public:
    // first_row[b]: the first row of byte b; rows: one past the last row.
    FirstColumn(const uint32_t *first_row, uint32_t rows)
    {
        std::memcpy(first_row_, first_row, sizeof(uint32_t) * 256);
        first_row_[256] = rows;
        uint32_t b = 0;
        for (uint32_t k = 0; k <= (rows - 1) >> shift; ++k) {
            while (b < 255 && first_row_[b + 1] <= k << shift)
                ++b;
            start_[k] = static_cast<uint8_t>(b);
        }
    }

    // The byte of a row below `rows` (0 for row 0, the sentinel's).
    uint8_t operator()(uint32_t row) const
    {
        uint32_t b = start_[row >> shift];
        b += first_row_[b + 1] <= row ? 1 : 0;
        if (__builtin_expect(first_row_[b + 1] <= row, 0)) {
            do
                ++b;
            while (first_row_[b + 1] <= row);
        }
        return static_cast<uint8_t>(b);
    }

private:
    static constexpr int shift = 7;
    uint32_t first_row_[257];
    uint8_t start_[two_step_rows >> shift];
};

// Hands store(p, T(p)) every position but the sentinel's, in order (the
// sentinel's link stays 0).  `next_row` holds the first row of each byte
// and is used up.
template <typename Store>
void for_each_row(const uint8_t *data, uint32_t *next_row, uint32_t end, uint32_t sentinel,
                  Store store)
{
    for (uint32_t l = 0; l < sentinel; ++l)
        store(l, next_row[data[l]]++);
    for (uint32_t l = sentinel + 1; l < end; ++l)
        store(l, next_row[data[l]]++);
}

// The one-step form: the word at p holds L(p) in its top 8 bits and T(p)
// below.
void invert_one_step(uint8_t *data, uint32_t *links, uint32_t *next_row, uint32_t end,
                     uint32_t sentinel, uint8_t bias)
{
    for_each_row(data, next_row, end, sentinel, [&](uint32_t l, uint32_t row) {
        links[l] = static_cast<uint32_t>(data[l]) << 24 | row;
    });
    // Rebuild the block from its end: row 0 ends with the last byte.
    uint32_t r = 0;
    for (uint32_t i = end - 1; i-- > 0;) {
        r = links[r & row_mask];
        data[i] = static_cast<uint8_t>((r >> 24) + bias);
    }
}

// The two-step form, for blocks with at most one sentinel symbol (at
// `sentinel`, or none) and fewer than 2^20 rows.  The words are built in
// the same vector in three passes: T(p); T(T(p)) beside it, its top 12 bits
// in the word's spare bits and its low 8 in data[p] (whose byte T(p) now
// stands for); then L(p), looked up from T(p), with T(T(p)).
void invert_two_steps(uint8_t *data, uint32_t *links, uint32_t *next_row, uint32_t end,
                      uint32_t sentinel, uint8_t bias)
{
    const FirstColumn column(next_row, end + 1);
    for_each_row(data, next_row, end, sentinel, [&](uint32_t l, uint32_t row) { links[l] = row; });

    for (uint32_t p = 0; p < end; ++p) {
        const uint32_t twice = links[links[p] & two_step_mask] & two_step_mask;
        links[p] |= (twice >> 8) << 20;
        data[p] = static_cast<uint8_t>(twice);
    }
    // The spare word keeps 0: L and T are 0 there, and so is T(0) whenever
    // the walk can reach it (in a block without a sentinel, whose position
    // 0 has no link).
    for (uint32_t p = 0; p < end; ++p) {
        const uint32_t word = links[p];
        const uint32_t twice = (word >> 20) << 8 | data[p];
        links[p] = static_cast<uint32_t>(column(word & two_step_mask)) << 24 | twice;
    }

    uint32_t r = 0;
    uint32_t i = end - 1;
    for (; i >= 2; i -= 2) {
        const uint32_t word = links[r];
        r = word & two_step_mask;
        data[i - 1] = static_cast<uint8_t>((word >> 24) + bias);
        data[i - 2] = static_cast<uint8_t>(column(r) + bias);
    }
    if (i == 1)
        data[0] = static_cast<uint8_t>((links[r] >> 24) + bias);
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
    uint32_t sentinel = 0;   // position of the last sentinel symbol
    uint32_t sentinels = 0;  // sentinel symbols seen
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
                return br.faults.fail(err::damaged,
                                      "selector at byte %u runs past the last of %d tables",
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
            ++sentinels;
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

    HeapArray<uint32_t> link_vector;
    if (!link_vector.allocate_zeroed(static_cast<size_t>(end) + 1, gate, MemoryUse::links))
        return br.faults.fail(err::no_memory, "no memory for the %u links of a block-sorted block",
                              end + 1);
    if (sentinels <= 1 && end < two_step_rows)
        invert_two_steps(data, link_vector.data(), byte_count, end, sentinel, bias);
    else
        invert_one_step(data, link_vector.data(), byte_count, end, sentinel, bias);
    return 0;
}

}  // namespace oxu
