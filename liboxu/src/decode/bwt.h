// SPDX-License-Identifier: MIT
// Block-sorting decoder: Huffman tables with selectors, move-to-front and
// run coding, then the inverse Burrows-Wheeler transform.
#pragma once

#include <cstdint>

#include "decode/bitreader.h"
#include "decode/heap_memory.h"

namespace oxu {

// Decodes, reading through br, a block of len bytes into data[0 .. len)
// (data[len] is scratch).  Returns 0 or a negative code (err::no_memory
// when the link vector, 4 bytes per position, cannot be had; `gate` is
// asked before it is allocated).
int expand_bwt(BitReader &br, uint8_t *data, int len, const AllocationGate *gate = nullptr);

}  // namespace oxu
