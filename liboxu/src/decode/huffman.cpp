// SPDX-License-Identifier: MIT
// Canonical Huffman codes: from code lengths to bit-reversed code words, and
// from code words to the direct table and node-pair tree that the decoders
// (code-length sets, LZ blocks, block-sorting blocks) walk inline.
//
// Damaged lengths (over-subscribed or not prefix-free) must never make the
// structures unsafe to walk.  The building rules guarantee:
//   - every node number written anywhere is in 1 .. count-1, and a node's
//     positive entries name nodes taken after it, so a decoder's walk that
//     follows entries > 0 strictly climbs and ends within count steps;
//   - every leaf is minus a symbol below count, so the decoder may index the
//     lengths with it;
//   - a leaf lies at the depth that its symbol's length gives, so the bits
//     that a decoder drops are the bits its walk examined.
#include "decode/huffman.h"

#include <algorithm>
#include <cstring>

#include "common/errors.h"

namespace oxu {

namespace {

constexpr int max_code_length = 16;
constexpr int max_symbols = 288;  // the largest alphabet

// Reverses the low `length` bits of code (1 <= length <= 16): all 16 low
// bits by swapping halves, then the reversed field shifted down.
uint32_t reverse_bits(uint32_t code, int length)
{
    code &= 0xFFFF;
    code = (code & 0x5555) << 1 | (code >> 1 & 0x5555);
    code = (code & 0x3333) << 2 | (code >> 2 & 0x3333);
    code = (code & 0x0F0F) << 4 | (code >> 4 & 0x0F0F);
    code = (code & 0x00FF) << 8 | code >> 8;
    return code >> (max_code_length - length);
}

}  // namespace

void make_codes(uint32_t *codes, const uint8_t *lengths, unsigned count)
{
    uint32_t length_count[max_code_length + 1] = {};
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s] <= max_code_length)
            ++length_count[lengths[s]];
    length_count[0] = 0;

    // next_code[L]: the first code of length L, advanced as symbols take it.
    // At most 288 symbols, so the values stay far below 2^32.
    uint32_t next_code[max_code_length + 1] = {};
    uint32_t code = 0;
    for (int length = 1; length <= max_code_length; ++length) {
        code = (code + length_count[length - 1]) << 1;
        next_code[length] = code;
    }

    for (unsigned s = 0; s < count; ++s) {
        const int length = lengths[s];
        if (length == 0 || length > max_code_length)
            continue;
        codes[s] = reverse_bits(next_code[length]++, length);
    }
}

const char *code_shape(const uint8_t *lengths, int count)
{
    // Kraft's sum in units of 2^-16: 2^16 exactly for a complete code.
    uint64_t sum = 0;
    int used = 0;
    for (int s = 0; s < count; ++s) {
        if (lengths[s] == 0 || lengths[s] > max_code_length)
            continue;
        sum += uint64_t{1} << (max_code_length - lengths[s]);
        ++used;
    }
    constexpr uint64_t whole = uint64_t{1} << max_code_length;
    if (used == 0)
        return "no code";
    return sum > whole ? "an over-subscribed code" : sum < whole ? "an incomplete code"
                                                                : "a complete code";
}

int make_decode_tables(int32_t *table, int32_t (*tree)[2], const uint32_t *codes,
                       const uint8_t *lengths, int w, int count)
{
    const uint32_t table_size = uint32_t{1} << w;
    for (uint32_t i = 0; i < table_size; ++i)
        table[i] = huff_empty;
    for (int k = 0; k < count; ++k)
        tree[k][0] = tree[k][1] = huff_empty;

    // Node 0 is never handed out: a table entry -n must differ from symbol 0.
    int next_node = 1;

    for (int s = 0; s < count; ++s) {
        const int length = lengths[s];
        if (length == 0 || length > max_code_length)
            continue;
        const uint32_t code = codes[s];

        if (length <= w) {
            // Every index whose low `length` bits are the code.
            for (uint32_t i = code; i < table_size; i += uint32_t{1} << length)
                table[i] = s;
            continue;
        }

        const int depth = length - w;  // code bits below the table, 1 .. 16-w
        const uint32_t index = code & (table_size - 1);
        uint32_t rest = code >> w;     // bit 0: the next branch to take
        int node;
        int passed = 0;                // levels passed below the table entry

        const int32_t entry = table[index];
        if (entry == huff_empty) {
            if (next_node >= count)
                return err::damaged;
            node = next_node++;
            table[index] = -node;
        } else if (entry > 0) {
            // A shorter code of another symbol is a prefix of this one.
            return err::damaged;
        } else {
            // Entry 0 (symbol 0) is followed as node 0, like a tree entry 0:
            // pair 0 exists and is never reached by a decoder, which takes
            // the table entry 0 as the symbol.
            node = -entry;
            // Follow the existing path.  A path already `depth` levels deep
            // means the lengths are not a prefix code; stopping there also
            // bounds the walk when an entry 0 has led back to node 0.
            while (tree[node][rest & 1] >= 0) {
                if (passed == depth - 1)
                    return err::damaged;
                node = tree[node][rest & 1];
                rest >>= 1;
                ++passed;
            }
        }

        while (passed < depth - 1) {
            if (next_node >= count)
                return err::damaged;
            const int fresh = next_node++;
            tree[node][rest & 1] = fresh;
            node = fresh;
            rest >>= 1;
            ++passed;
        }
        tree[node][rest & 1] = -s;
    }
    return 0;
}

namespace {

// Fills the entries of a second-level table of `index_bits` whose low
// level + 1 bits are `prefix` and bit `level` is each branch of `node`: a
// walk that reaches `node` after `level` bits takes the next bit there.
template <class SymbolEntry>
void fill_below(int32_t *sub, int index_bits, const int32_t (*tree)[2], int node, int level,
                uint32_t prefix, const SymbolEntry &symbol_entry)
{
    for (uint32_t bit = 0; bit < 2; ++bit) {
        const int32_t next = tree[node][bit];
        const uint32_t code = prefix | bit << level;
        if (next > 0) {
            fill_below(sub, index_bits, tree, next, level + 1, code, symbol_entry);
            continue;
        }
        const int32_t value = next == huff_empty ? huff_empty : symbol_entry(-next);
        for (uint32_t i = code; i < uint32_t{1} << index_bits; i += uint32_t{1} << (level + 1))
            sub[i] = value;
    }
}

}  // namespace

int link_second_level(int32_t *first, int32_t *sub, int capacity, const int32_t *table,
                      const int32_t (*tree)[2], const uint8_t *lengths, int peek_width, int width,
                      int count, const int32_t *info)
{
    if (count < 1 || count > max_symbols || peek_width > width || capacity < 1)
        return err::damaged;
    const auto symbol_entry = [&](int32_t s) {
        return (info != nullptr ? info[s] : s << 8) | lengths[s] |
               symbol_entry_bound(lengths[s], peek_width);
    };

    // depth[n]: the most bits a walk from node n examines.  Children are
    // later nodes, so one pass from the last node up finds them all.
    int depth[max_symbols];
    for (int n = count - 1; n >= 0; --n) {
        int below = 0;
        for (const int32_t next : tree[n])
            if (next > 0 && depth[next] > below)
                below = depth[next];
        depth[n] = below + 1;
    }

    sub[0] = huff_empty;  // under the first-level bits that begin no code
    int used = 1;
    int result = 0;
    const int levels = width - peek_width;  // tree levels the first level takes in
    const uint32_t peek_size = uint32_t{1} << peek_width;
    for (uint32_t i = 0; i < peek_size; ++i) {
        const int32_t entry = table[i];
        if (entry >= 0 || entry == huff_empty) {
            // The same for every value of the bits after the first peek_width.
            const int32_t value = entry >= 0 ? symbol_entry(entry) : huff_empty;
            for (uint32_t j = i; j < uint32_t{1} << width; j += peek_size)
                first[j] = value;
            continue;
        }
        // A root: each value of the next `levels` bits walks down from it
        // to a leaf, the empty mark, or a node whose walks continue in a
        // second-level table.
        for (uint32_t high = 0; high < uint32_t{1} << levels; ++high) {
            int32_t node = -entry;
            int32_t next = node;
            int level = 0;
            while (level < levels) {
                next = tree[node][high >> level & 1];
                ++level;
                if (next <= 0)
                    break;
                node = next;
            }
            int32_t &slot = first[i | high << peek_width];
            if (next <= 0 && level > 0) {
                slot = next == huff_empty ? second_level_link(0, 0) : symbol_entry(-next);
                continue;
            }
            const int index_bits = depth[node];
            if (used + (1 << index_bits) > capacity) {
                slot = second_level_link(0, 0);  // out of room: cannot happen (see the header)
                result = err::damaged;
                continue;
            }
            fill_below(sub + used, index_bits, tree, node, 0, 0, symbol_entry);
            slot = second_level_link(static_cast<uint32_t>(used), index_bits);
            used += 1 << index_bits;
        }
    }
    return result;
}

namespace {

// The two-level tables straight from the lengths, for lengths that make a
// prefix code (Kraft's sum at most 1: the canonical codes are then prefix
// free) whose tree below the first peek fits in the count - 1 nodes that
// make_decode_tables hands out.  Such lengths build that table and tree
// without a failure, and the tables below give what link_second_level
// makes of them; any other lengths return false, for the tree's way, which
// is also what defines the tables of damaged lengths.
//
// Canonical codes in (length, symbol) order are in increasing order as bit
// strings read first bit first, so the codes that share a prefix are
// consecutive, the last of them the longest; and the tree nodes of a code
// (its prefixes of peek_width .. length - 1 bits) that earlier codes
// already made are those it shares with the code just before it.
bool build_prefix_code_tables(int32_t *first, int32_t *sub, int capacity, const uint8_t *lengths,
                              int peek_width, int width, int count, const int32_t *info)
{
    int length_count[max_code_length + 1] = {};
    for (int s = 0; s < count; ++s)
        ++length_count[lengths[s] <= max_code_length ? lengths[s] : 0];
    uint32_t kraft = 0;  // in units of 2^-16
    for (int length = 1; length <= max_code_length; ++length)
        kraft += static_cast<uint32_t>(length_count[length]) << (max_code_length - length);
    if (kraft > uint32_t{1} << max_code_length)
        return false;

    // The symbols with a code in canonical order, with their lengths and
    // their codes reversed (first bit at bit 0).
    int place[max_code_length + 1];
    int codes_total = 0;
    length_count[0] = 0;
    for (int length = 1; length <= max_code_length; ++length) {
        place[length] = codes_total;
        codes_total += length_count[length];
    }
    uint16_t symbol_at[max_symbols];
    uint16_t reversed_at[max_symbols];
    uint8_t length_at[max_symbols];
    for (int s = 0; s < count; ++s) {
        const int length = lengths[s];
        if (length == 0 || length > max_code_length)
            continue;
        const int k = place[length]++;
        symbol_at[k] = static_cast<uint16_t>(s);
        length_at[k] = static_cast<uint8_t>(length);
    }
    // Each code is the one before it plus one, widened with zero bits to
    // its own length.  Reversed, the addition sets the last zero bit of the
    // code and clears the ones after it, and widening changes nothing.
    uint32_t reversed = 0;
    for (int k = 0; k < codes_total; ++k) {
        reversed_at[k] = static_cast<uint16_t>(reversed);
        const uint32_t zeros = ~reversed & ((uint32_t{1} << length_at[k]) - 1);
        if (zeros == 0) {
            if (k + 1 < codes_total)
                return false;  // all ones with codes to follow: not with Kraft's sum at most 1
            break;
        }
        const uint32_t bit = uint32_t{1} << (31 - __builtin_clz(zeros));
        reversed = (reversed & (bit - 1)) | bit;
    }

    // The tree's nodes.
    int nodes = 0;
    for (int k = 0; k < codes_total; ++k) {
        const int length = length_at[k];
        if (length <= peek_width)
            continue;
        int shared = 0;
        if (k > 0 && length_at[k - 1] > peek_width) {
            const int common = __builtin_ctz(uint32_t{reversed_at[k]} ^ reversed_at[k - 1]);
            shared = std::max(0, common - peek_width + 1);
        }
        nodes += length - peek_width - shared;
    }
    if (nodes > count - 1)
        return false;

    const auto entry_of = [&](int k) {
        const int s = symbol_at[k];
        const int length = length_at[k];
        return (info != nullptr ? info[s] : s << 8) | length | symbol_entry_bound(length, peek_width);
    };

    // The first level, one code length at a time: after the codes of
    // `length` bits, first[0 .. 2^length) is right for indexes of that many
    // bits.  A code of that length owns one of those entries, and one more
    // bit doubles the table with a copy of itself (the new bit does not
    // change what the first `length` bits begin).
    const uint32_t peek_mask = (uint32_t{1} << peek_width) - 1;
    first[0] = huff_empty;
    int k = 0;
    for (int length = 1; length <= width; ++length) {
        const uint32_t half = uint32_t{1} << (length - 1);
        std::memcpy(first + half, first, half * sizeof *first);
        for (; k < codes_total && length_at[k] == length; ++k)
            first[reversed_at[k]] = entry_of(k);
        if (length == peek_width) {
            // Where the codes that begin with the first peek_width bits of a
            // longer one do not continue, the first level says so after the
            // 16-bit peek.
            for (int longer = k; longer < codes_total; ++longer)
                first[reversed_at[longer] & peek_mask] = second_level_link(0, 0);
        }
    }

    // Codes longer than the first level: one second-level table below each
    // of their first `width` bits.
    const uint32_t first_size = uint32_t{1} << width;
    sub[0] = huff_empty;
    int used = 1;
    uint32_t group_first = ~uint32_t{0};  // the first `width` bits of the codes being placed
    int32_t *group_sub = nullptr;         // their second-level table
    int group_bits = 0;                   // its index width
    for (; k < codes_total; ++k) {
        const int length = length_at[k];
        const uint32_t reversed = reversed_at[k];
        if ((reversed & (first_size - 1)) != group_first) {
            group_first = reversed & (first_size - 1);
            int last = k;
            while (last + 1 < codes_total && (reversed_at[last + 1] & (first_size - 1)) == group_first)
                ++last;
            group_bits = length_at[last] - width;
            if (used + (1 << group_bits) > capacity)
                return false;  // cannot happen (see the header)
            group_sub = sub + used;
            for (int i = 0; i < 1 << group_bits; ++i)
                group_sub[i] = huff_empty;
            first[group_first] = second_level_link(static_cast<uint32_t>(used), group_bits);
            used += 1 << group_bits;
        }
        const int32_t entry = entry_of(k);
        for (uint32_t i = reversed >> width; i < uint32_t{1} << group_bits; i += uint32_t{1} << (length - width))
            group_sub[i] = entry;
    }
    return true;
}

}  // namespace

int build_two_level(int32_t *first, int32_t *sub, int capacity, int32_t *table,
                    int32_t (*tree)[2], uint32_t *codes, const uint8_t *lengths, int peek_width,
                    int width, int count, const int32_t *info)
{
    if (count < 1 || count > max_symbols || peek_width > width || capacity < 1)
        return err::damaged;
    if (build_prefix_code_tables(first, sub, capacity, lengths, peek_width, width, count, info))
        return 0;
    make_codes(codes, lengths, static_cast<unsigned>(count));
    make_decode_tables(table, tree, codes, lengths, peek_width, count);
    return link_second_level(first, sub, capacity, table, tree, lengths, peek_width, width, count,
                             info);
}

}  // namespace oxu
