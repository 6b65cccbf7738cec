// SPDX-License-Identifier: MIT
// Huffman code construction for the writer: optimal code lengths limited to
// a maximum length, and the canonical codes the reader derives from them.
#pragma once

#include <cstdint>
#include <vector>

namespace oxuw {

// Code lengths for n symbols from their frequencies, none longer than
// maxlen (<= 16).  Symbols with frequency 0 get length 0; when exactly one
// symbol is used it gets length 1.  The lengths form a complete prefix code
// whenever two or more symbols are used.
std::vector<uint8_t> build_code_lengths(const uint32_t *freq, int n, int maxlen);

// Canonical codes for the lengths, each stored bit-reversed over its length
// (the word to pass to BitWriter::put with the length).  Symbols of length 0
// get 0.
std::vector<uint32_t> canonical_codes(const uint8_t *lengths, int n);

}  // namespace oxuw
