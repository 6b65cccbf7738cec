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

#include "common/errors.h"

namespace oxu {

namespace {

constexpr int max_code_length = 16;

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

}  // namespace oxu
