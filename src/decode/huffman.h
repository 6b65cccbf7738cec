// Canonical Huffman codes: code assignment and decode structures.
//
// Codes follow from the lengths by the canonical rule (shorter codes first,
// then by symbol number) and are stored bit-reversed, so that the low L bits
// of the bit reader's accumulator equal a symbol's word exactly when its code
// comes next.  Decoding uses a direct table of 2^w entries and, for codes
// longer than w bits, a tree of node pairs:
//   table entry >= 0        the symbol;
//   table entry < 0         minus the root node of the codes that continue;
//   tree entry > 0          the next node;
//   tree entry <= 0         a leaf, the symbol negated (symbol 0 is 0);
//   huff_empty (-288)       no code continues this way (in both).
#pragma once

#include <cstdint>

constexpr int32_t huff_empty = -288;

// codes[s] = bit-reversed canonical code of every symbol with a length.
void make_codes(uint32_t *codes, const uint8_t *lengths, unsigned count);

// Builds the direct table (2^w entries) and the tree (count pairs).
// Returns 0, or err::damaged when the tree runs out of nodes or the lengths
// are not a prefix code; the structures are then left as far as built.
int make_decode_tables(int32_t *table, int32_t (*tree)[2], const uint32_t *codes,
                       const uint8_t *lengths, int w, int count);
