// CRC-32 table and block update.
//
// g_crctbl is built from the polynomial by the bit-wise rule.  For speed,
// block_crc takes eight bytes per step ("slicing"): g_crcslice[k][b] (state.h)
// is the register contribution of byte b followed by k zero bytes, derived
// from g_crctbl, so the result is exactly that of the byte-wise table step.
#include "common/crc.h"

#include <cstring>

#include "common/state.h"

void fill_crc_table()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        g_crctbl[i] = c;
    }
    for (int b = 0; b < 256; ++b) {
        g_crcslice[0][b] = g_crctbl[b];
        for (int k = 1; k < 8; ++k) {
            uint32_t prev = g_crcslice[k - 1][b];
            g_crcslice[k][b] = g_crctbl[prev & 0xFF] ^ (prev >> 8);
        }
    }
}

uint32_t block_crc(const uint8_t *data, size_t length, uint32_t crc)
{
    while (length >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, data, 4);
        std::memcpy(&hi, data + 4, 4);
        lo ^= crc;
        crc = g_crcslice[7][lo & 0xFF] ^ g_crcslice[6][(lo >> 8) & 0xFF] ^
              g_crcslice[5][(lo >> 16) & 0xFF] ^ g_crcslice[4][lo >> 24] ^
              g_crcslice[3][hi & 0xFF] ^ g_crcslice[2][(hi >> 8) & 0xFF] ^
              g_crcslice[1][(hi >> 16) & 0xFF] ^ g_crcslice[0][hi >> 24];
        data += 8;
        length -= 8;
    }
    while (length--)
        crc = g_crctbl[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}
