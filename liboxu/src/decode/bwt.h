// SPDX-License-Identifier: MIT
// Block-sorting decoder: Huffman tables with selectors, move-to-front and
// run coding, then the inverse Burrows-Wheeler transform.
#pragma once

#include <cstdint>

#include "decode/bitreader.h"

namespace oxu {

// Decodes, reading through br, a block of len bytes into data[0 .. len)
// (data[len] is scratch).  Returns 0 or a negative code.
int expand_bwt(BitReader &br, uint8_t *data, int len);

}  // namespace oxu
