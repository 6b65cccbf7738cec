// SPDX-License-Identifier: MIT
// Canonical Huffman codes: code assignment and decode structures.
//
// Codes follow from the lengths by the canonical rule (shorter codes first,
// then by symbol number) and are stored bit-reversed, so that the low L bits
// of the bit reader's accumulator equal a symbol's word exactly when its code
// comes next.  The structures that define decoding are a direct table of 2^w
// entries and, for codes longer than w bits, a tree of node pairs:
//   table entry >= 0        the symbol;
//   table entry < 0         minus the root node of the codes that continue;
//   tree entry > 0          the next node;
//   tree entry <= 0         a leaf, the symbol negated (symbol 0 is 0);
//   huff_empty (-288)       no code continues this way (in both).
// The block-sorting decoder walks that tree bit by bit.  The LZ decoder
// decodes with two-level tables (TwoLevelTables) that give the same results:
// a first level at least as wide as the direct table, and below it, one
// second-level table per subtree, indexed by as many bits as the deepest
// walk in it examines, each entry the walk's result.  Built straight from
// the lengths when they make a prefix code whose tree fits its nodes, and
// from the table and tree otherwise, they give the tree's result for every
// bit pattern, also for damaged lengths (incomplete, over-subscribed, not a
// prefix code, or a tree left unfinished).
#pragma once

#include <cstdint>

#include "decode/bitreader.h"

namespace oxu {

constexpr int32_t huff_empty = -288;

// codes[s] = bit-reversed canonical code of every symbol with a length.
void make_codes(uint32_t *codes, const uint8_t *lengths, unsigned count);

// What the lengths of `count` symbols make, for failure reasons: "an
// over-subscribed code", "an incomplete code", "a complete code" or "no code".
const char *code_shape(const uint8_t *lengths, int count);

// Builds the direct table (2^w entries) and the tree (count pairs).
// Returns 0, or err::damaged when the tree runs out of nodes or the lengths
// are not a prefix code; the structures are then left as far as built.
int make_decode_tables(int32_t *table, int32_t (*tree)[2], const uint32_t *codes,
                       const uint8_t *lengths, int w, int count);

// ---- Decoding with the bit reader's local state ----------------------------
//
// The decoders' form of the structures above: the direct table with each
// symbol entry s widened to s << 8 | length, so that a short code costs one
// lookup and the entry itself says how many bits to drop; negative entries
// (tree roots, the empty mark) and the tree are as built.  (The tables of
// the block-sorting decoder; the LZ decoder's are the two-level ones below.)

template <int Width, int Pairs>
struct DecodeTables {
    int32_t table[1 << Width];
    int32_t tree[Pairs][2];
    const uint8_t *lengths;  // the lengths the tables were built from
};

// Builds the tables of `count` symbols (count <= Pairs) from their lengths,
// which must outlive the tables; `codes` is scratch of count words.
template <int Width, int Pairs>
void build_decode_tables(DecodeTables<Width, Pairs> &tables, uint32_t *codes,
                         const uint8_t *lengths, int count)
{
    make_codes(codes, lengths, static_cast<unsigned>(count));
    make_decode_tables(tables.table, tables.tree, codes, lengths, Width, count);
    for (int32_t &entry : tables.table)
        if (entry >= 0)
            entry = entry << 8 | lengths[entry];
    tables.lengths = lengths;
}

// The tree walk of a code longer than Width bits, from the root that the
// table entry names, over the bits that follow the first Width: each node
// leads to a later one.  Returns the symbol, or huff_empty.  Out of line and
// on plain values, so that the decoders' bit state stays in registers.
template <int Width, int Pairs>
[[gnu::noinline]] int32_t walk_tree(const DecodeTables<Width, Pairs> &tables, int32_t entry,
                                    uint32_t code)
{
    int node = -entry;
    for (;;) {
        entry = tables.tree[node][code & 1];
        code >>= 1;
        if (entry <= 0)
            break;
        node = entry;
    }
    return entry == huff_empty ? huff_empty : -entry;
}

// The rest of a decode whose table entry is negative: huff_empty, or a walk
// of the tree over the 16 bits peeked.
template <int Width, int Pairs, class Bits>
inline int32_t decode_long_symbol(Bits &bits, const DecodeTables<Width, Pairs> &tables,
                                  int32_t entry)
{
    if (entry == huff_empty)
        return huff_empty;
    need_bits(bits, 16);
    const int32_t symbol = walk_tree(tables, entry, static_cast<uint32_t>(bits.buf >> Width));
    if (symbol != huff_empty)
        drop_bits(bits, tables.lengths[symbol]);
    return symbol;
}

// Decodes one symbol: peek Width bits, one lookup, the tree for long codes.
// Returns the symbol, or huff_empty when the bits begin no code.
template <int Width, int Pairs>
inline int32_t decode_symbol(LocalBits &bits, const DecodeTables<Width, Pairs> &tables)
{
    need_bits(bits, Width);
    const int32_t entry = tables.table[bits.buf & ((uint32_t{1} << Width) - 1)];
    if (__builtin_expect(entry >= 0, 1)) {
        drop_bits(bits, entry & 0x1F);  // lengths are at most 16
        return entry >> 8;
    }
    return decode_long_symbol(bits, tables, entry);
}

// ---- Two-level tables ----------------------------------------------------------
//
// The format decodes a symbol by peeking PeekWidth bits for the direct
// table, and 16 for the tree when the table entry is a root.  The two-level
// tables give the same results with a first level of Width >= PeekWidth
// bits, so that codes of up to Width bits take one lookup; what the reader
// peeks stays the format's, because it is part of the bit reader's state.
//
// First-level entries, 2^Width of them:
//   >= 0                 a code of at most Width bits: info[symbol] | length
//                        | peek_bound << 25, where peek_bound is the largest
//                        deficit (32 - bitpos) at which the format's reader
//                        does not refill for the code's peek: 32 - PeekWidth
//                        for a code of at most PeekWidth bits, 16 for a
//                        longer one, which the format finds by a 16-bit peek
//   huff_empty           no code begins with the first PeekWidth bits (the
//                        format stops after its first peek)
//   second_level_link    the 16-bit peek, then a second-level table: bit 31,
//                        the table's offset in `sub` at bits 5..24 and its
//                        index width (0 .. 16 - Width) at 0..4.  Bits that
//                        begin no code after the first PeekWidth ones link
//                        to sub[0], a one-entry table holding huff_empty.
// Second-level entries: info[symbol] | length | 16 << 25 (the whole code's
// length), or huff_empty.  info words leave bits 0..4 and 25..31 clear, and
// callers take their fields by masks.
//
// An index of Width bits reads bits beyond the first PeekWidth, which the
// exact reader may not hold yet (they may be zero, or bits that the next
// refill adds onto): entries of codes of at most PeekWidth bits and
// huff_empty are the same for every value of those bits, and any other
// entry makes the decoder peek 16 bits and look again.
//
// Capacity: each node of the tree (see make_decode_tables) is written into
// one entry only, so the second-level tables hang below distinct subtrees,
// and a subtree whose walks reach d levels down holds at least d of the
// count - 1 nodes.  With n = count - 1 and D = 16 - Width, the second-level
// tables therefore fill at most (n / D) 2^D + 2^(n % D) entries (the sum of
// 2^d over subtrees with sum of d <= n and d <= D is largest with the d as
// large as they go), and one more for sub[0].
constexpr int second_level_capacity(int width, int count)
{
    const int depth = 16 - width;
    const int nodes = count - 1;
    return 1 + nodes / depth * (1 << depth) + (nodes % depth != 0 ? 1 << (nodes % depth) : 0);
}

constexpr int peek_bound_shift = 25;

// The symbol entry of a code of `length` bits found by a first peek of
// peek_width bits (or by the 16-bit one after it).
constexpr int32_t symbol_entry_bound(int length, int peek_width)
{
    return (length <= peek_width ? 32 - peek_width : 16) << peek_bound_shift;
}

constexpr int32_t second_level_link(uint32_t offset, int index_bits)
{
    return static_cast<int32_t>(uint32_t{1} << 31 | offset << 5 | static_cast<uint32_t>(index_bits));
}

template <int Width, int PeekWidth, int Pairs>
struct TwoLevelTables {
    static_assert(PeekWidth <= Width && Width < 16, "the first level covers the format's peek");
    static constexpr int capacity = second_level_capacity(Width, Pairs);
    static_assert(capacity < (1 << 20), "offsets are held in 20 bits");
    int32_t table[1 << Width];
    int32_t sub[capacity];
};

// Fills the two-level tables (first level: 2^width entries; sub: at most
// `capacity` entries) from a table of 2^peek_width entries and the tree made
// by make_decode_tables from `lengths`; symbol entries are info[symbol] |
// length, or symbol << 8 | length without info.  Returns 0, or err::damaged
// (never for structures made by make_decode_tables: see
// second_level_capacity).
int link_second_level(int32_t *first, int32_t *sub, int capacity, const int32_t *table,
                      const int32_t (*tree)[2], const uint8_t *lengths, int peek_width, int width,
                      int count, const int32_t *info);

// Builds the two-level tables (as link_second_level) straight from the
// lengths of `count` symbols when they make a prefix code whose tree fits
// (what valid blocks have), else by way of make_decode_tables'
// structures, which it builds in `table` (2^peek_width entries) and `tree`
// (count pairs); `codes` is scratch of count words.  Returns 0, or
// err::damaged as link_second_level.
int build_two_level(int32_t *first, int32_t *sub, int capacity, int32_t *table,
                    int32_t (*tree)[2], uint32_t *codes, const uint8_t *lengths, int peek_width,
                    int width, int count, const int32_t *info);

// The same on the decoder's types (count <= Pairs); `scratch` holds the
// table and tree of damaged lengths.
template <int Width, int PeekWidth, int Pairs>
void build_two_level_tables(TwoLevelTables<Width, PeekWidth, Pairs> &tables,
                            DecodeTables<PeekWidth, Pairs> &scratch, uint32_t *codes,
                            const uint8_t *lengths, int count, const int32_t *info)
{
    build_two_level(tables.table, tables.sub, TwoLevelTables<Width, PeekWidth, Pairs>::capacity,
                    scratch.table, scratch.tree, codes, lengths, PeekWidth, Width, count, info);
}

// The second-level entry of a link, under the bits after the first Width.
template <int Width, int PeekWidth, int Pairs>
inline int32_t second_level_entry(const TwoLevelTables<Width, PeekWidth, Pairs> &tables,
                                  int32_t link, uint64_t buf)
{
    const auto word = static_cast<uint32_t>(link);
    const uint32_t index = static_cast<uint32_t>(buf >> Width) & ((uint32_t{1} << (word & 0x1F)) - 1);
    return tables.sub[(word >> 5 & 0xFFFFF) + index];
}

// Decodes one symbol on the exact bit state: the format's PeekWidth-bit
// peek, one lookup; for any entry but a short code or the empty mark, the
// 16-bit peek, the lookup again (now on bits the reader holds) and the
// second level for codes longer than Width.  Returns info[symbol] | its
// code length, or huff_empty when the bits begin no code.
template <int Width, int PeekWidth, int Pairs>
inline int32_t decode_entry(LocalBits &bits, const TwoLevelTables<Width, PeekWidth, Pairs> &tables)
{
    constexpr uint32_t mask = (uint32_t{1} << Width) - 1;
    need_bits(bits, PeekWidth);
    int32_t entry = tables.table[bits.buf & mask];
    constexpr uint32_t short_bound = 32 - PeekWidth;
    if (__builtin_expect(static_cast<uint32_t>(entry) >> peek_bound_shift == short_bound, 1)) {
        drop_bits(bits, entry & 0x1F);  // lengths are at most 16
        return entry;
    }
    if (entry == huff_empty)
        return huff_empty;
    need_bits(bits, 16);
    entry = tables.table[bits.buf & mask];
    if (entry < 0)
        entry = second_level_entry(tables, entry, bits.buf);
    if (entry == huff_empty)
        return huff_empty;
    drop_bits(bits, entry & 0x1F);
    return entry;
}

// The same on the look-ahead state, whose accumulator holds the bits of any
// code already (after a top-up): one lookup, then the peek the entry asks
// for, made as the format makes it (a 16-bit peek after the first one
// refills exactly as a 16-bit peek alone).  The entry is returned with its
// peek bound, like the exact form's.
template <int Width, int PeekWidth, int Pairs>
inline int32_t decode_entry(LookaheadBits &bits,
                            const TwoLevelTables<Width, PeekWidth, Pairs> &tables)
{
    constexpr uint32_t mask = (uint32_t{1} << Width) - 1;
    int32_t entry = tables.table[static_cast<uint32_t>(bits.buf) & mask];
    if (__builtin_expect(entry >= 0, 1)) {
        need_bits_to_bound(bits, entry >> peek_bound_shift);
        drop_bits(bits, entry & 0x1F);
        return entry;
    }
    need_bits(bits, PeekWidth);
    if (entry == huff_empty)
        return huff_empty;
    need_bits(bits, 16);
    entry = second_level_entry(tables, entry, bits.buf);
    if (entry != huff_empty)
        drop_bits(bits, entry & 0x1F);
    return entry;
}

}  // namespace oxu
