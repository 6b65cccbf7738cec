// SPDX-License-Identifier: MIT
// LZ block decoder: LZ77 with canonical Huffman codes, several rows of code
// lengths, two repeat distances, three distance alphabets and multimedia
// region switches.
#pragma once

#include <cstdint>

#include "decode/bitreader.h"
#include "decode/mmfilter.h"

namespace oxu {

// Decodes, reading through br, up to `count` bytes into buffer[start ..],
// matches reaching back into buffer[0 .. start).  Region switches append to
// `regions`.  With `filter` set, starts with an empty region list and
// reverses the multimedia filter at the end.  Returns the number of bytes
// written, or a negative code.
int expand_lz(BitReader &br, RegionList &regions, uint8_t *buffer, uint32_t start, uint32_t count,
              int filter);

}  // namespace oxu
