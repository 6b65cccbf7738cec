// SPDX-License-Identifier: MIT
// LZ block decoder: LZ77 with canonical Huffman codes, several rows of code
// lengths, two repeat distances, three distance alphabets and multimedia
// region switches.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/bitreader.h"
#include "decode/mmfilter.h"

namespace oxu {

// An LZ decoder with its decode tables, which it keeps from block to block:
// a row of code lengths equal to the one the tables were built from (and
// the same number of distance alphabets) is not built again.  The tables
// are allocated with the first block's lengths buffer, so a failure is
// that allocation's (err::no_memory, before the code lengths are read).
class LzDecoder {
public:
    LzDecoder();
    ~LzDecoder();
    LzDecoder(LzDecoder &&) noexcept;
    LzDecoder &operator=(LzDecoder &&) noexcept;

    // As expand_lz below.
    int expand(BitReader &br, RegionList &regions, uint8_t *buffer, uint32_t start,
               uint32_t count, int filter);

    struct Tables;  // the decode tables and what they were built from

private:
    std::unique_ptr<Tables> tables_;  // null until the first block's payload header
};

// Decodes, reading through br, up to `count` bytes into buffer[start ..],
// matches reaching back into buffer[0 .. start).  Region switches append to
// `regions`.  With `filter` set, starts with an empty region list and
// reverses the multimedia filter at the end.  Returns the number of bytes
// written, or a negative code.  A decoder of its own for this one block.
int expand_lz(BitReader &br, RegionList &regions, uint8_t *buffer, uint32_t start, uint32_t count,
              int filter);

}  // namespace oxu
