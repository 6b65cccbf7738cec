// SPDX-License-Identifier: MIT
// LZ block decoder: LZ77 with canonical Huffman codes, several rows of code
// lengths, two repeat distances, three distance alphabets and multimedia
// region switches.
#pragma once

#include <cstdint>

// Decodes up to `count` bytes into buffer[start ..], matches reaching back
// into buffer[0 .. start).  With `filter` set, starts with an empty region
// list and reverses the multimedia filter at the end.  Returns the number of
// bytes written, or a negative code.
int expand_lz(uint8_t *buffer, uint32_t start, uint32_t count, int filter);
