// SPDX-License-Identifier: MIT
// CRC-32 of the archive format (reflected, polynomial 0xEDB88320), written
// independently of the reader so that round trips check both sides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxuw {

// Feeds bytes into the register without presetting or complementing.
uint32_t crc32_update(uint32_t reg, const uint8_t *data, size_t n);

// The usual CRC-32: preset 0xFFFFFFFF, final complement.
uint32_t crc32(const uint8_t *data, size_t n);

// The format's 16-bit checks: the low 16 bits of crc32 (the caller zeroes
// the check field inside the bytes first where it lies among them).
inline uint16_t check16(const uint8_t *data, size_t n)
{
    return static_cast<uint16_t>(crc32(data, n) & 0xFFFFu);
}

}  // namespace oxuw
