// SPDX-License-Identifier: MIT
// CRC-32 with slicing-by-8 tables built once from the polynomial.
#include "oxuw/crc32.h"

#include <array>

namespace oxuw {
namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// t[0][i] is the register after shifting byte i through eight reflected steps; t[s][i] extends it
// by s further zero bytes, so eight input bytes fold with eight independent lookups instead of
// eight dependent ones.
CrcTables build_tables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    return t;
}

const CrcTables &tables()
{
    // The function-local static is built on the first call only, and C++11 makes that
    // initialization thread-safe.
    static const CrcTables t = build_tables();
    return t;
}

}  // namespace

uint32_t crc32_update(uint32_t reg, const uint8_t *data, size_t n)
{
    const CrcTables &t = tables();
    while (n >= 8) {
        // The first four bytes are combined as a little-endian word and XORed into the register;
        // the last four bytes only need a table lookup.
        uint32_t lo = reg ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                             static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        n -= 8;
    }
    // This handles the 0 to 7 bytes left over, one byte at a time.
    while (n-- > 0)
        reg = t[0][(reg ^ *data++) & 0xFFu] ^ (reg >> 8);
    return reg;
}

uint32_t crc32(const uint8_t *data, size_t n)
{
    // With no input the result is ~0xFFFFFFFF, which is 0.
    return ~crc32_update(0xFFFFFFFFu, data, n);
}

}  // namespace oxuw
