// SPDX-License-Identifier: MIT
// Writer of transmitted code-length sets: 21-symbol pre-code (its lengths in
// 5-bit values with zero-skip runs), then every length as a difference modulo
// 17 from its reference, with zero runs and repeat runs (bijective base-2
// digit symbols), rows coded against the row above.
//
// The reference of a position is the length in the same column of the row
// above when there is one and it is not 0, else the last value written by a
// difference or a repeat run (zero runs leave the last value alone).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "oxuw/bitwriter.h"

namespace oxuw {

constexpr int precode_symbols = 21;
constexpr int precode_zero_run1 = 17;    // zero-run digit 1
constexpr int precode_zero_run2 = 18;    // zero-run digit 2
constexpr int precode_repeat_run1 = 19;  // repeat-run digit 1
constexpr int precode_repeat_run2 = 20;  // repeat-run digit 2

// Writes rows x stride lengths (each 0..16) as one set, choosing runs and a
// pre-code that make it small.
void write_code_length_set(BitWriter &out, const uint8_t *lengths, int stride, int rows);

// Size in bits that write_code_length_set would produce.
size_t code_length_set_bits(const uint8_t *lengths, int stride, int rows);

// ---- Low-level pieces, for writing exactly chosen sets --------------------

// The pre-code symbol sequence (0..20) that write_code_length_set uses for
// these lengths.
std::vector<uint8_t> plan_code_length_symbols(const uint8_t *lengths, int stride, int rows);

// What a symbol sequence decodes to (the reader's rule, for checking plans
// and for tests that build sequences by hand); stops when the array is full.
std::vector<uint8_t> decode_code_length_symbols(const std::vector<uint8_t> &symbols, int stride, int rows);

// Digits (1 or 2, lowest first) of n >= 1 in bijective base 2.
std::vector<int> bijective_digits(uint32_t n);

// Pre-code lengths (0..16) from symbol frequencies, limited to 16 bits.
std::array<uint8_t, precode_symbols> precode_lengths_for(const std::vector<uint8_t> &symbols);

// The 5-bit values that transmit the pre-code lengths: zero stretches as
// skip runs (values 0 and 1), lengths as length + 1.  Trailing zeros are
// covered by one run.
std::vector<uint8_t> precode_length_values(const std::array<uint8_t, precode_symbols> &prelen);

// Writes raw 5-bit values (any 0..31, so that damaged sets can be built).
void write_precode_values(BitWriter &out, const std::vector<uint8_t> &values);

// Writes the pre-code lengths as precode_length_values gives them.
void write_precode_lengths(BitWriter &out, const std::array<uint8_t, precode_symbols> &prelen);

// Writes pre-code symbols with the canonical code of the given pre-code
// lengths; a symbol without a code throws std::invalid_argument.
void write_precode_symbols(BitWriter &out, const std::array<uint8_t, precode_symbols> &prelen,
                           const std::vector<uint8_t> &symbols);

}  // namespace oxuw
