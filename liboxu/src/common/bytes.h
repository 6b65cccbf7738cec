// SPDX-License-Identifier: MIT
// Little-endian readers for the archive's byte-aligned structures.
#pragma once

#include <cstdint>

namespace oxu {

inline uint16_t get_uint16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get_uint32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace oxu
