// SPDX-License-Identifier: MIT
// Code-length sets: the fixed set and transmitted sets (pre-code, differences
// modulo 17 from a reference, zero runs and repeat runs, several rows).
#pragma once

#include <cstdint>

#include "decode/bitreader.h"

namespace oxu {

// Reads, through br, `count` rows of `stride` lengths (count 0: the fixed set, chosen by
// reach).  Returns 0 or err::damaged.
int load_hcodes(BitReader &br, uint8_t *lengths, int stride, int count, int reach);

// Writes the 344 lengths of the fixed set; the distance alphabet 0 variant
// depends on whether reach is above 8192.
void load_fixed_codes(uint8_t *lengths, int reach);

}  // namespace oxu
