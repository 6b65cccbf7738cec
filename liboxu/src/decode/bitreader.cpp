// SPDX-License-Identifier: MIT
// Bit reader: refill and stored-data access (see bitreader.h for the rules).
#include "decode/bitreader.h"

#include <cstdio>
#include <cstring>

void init_getbits()
{
    g_dcsrc = g_dcend = g_dcbuffer;
    g_bitpos = 0;
    g_bitbuf = 0;
    g_eof = 0;
    g_dcrefed = 0;
    g_dcstale = 0;
}

uint32_t refill_getbits()
{
    if (g_bitpos > 24)
        return g_bitbuf;
    if (!g_dcstale && g_dcend - g_dcsrc >= 4) {
        LocalBits bits = load_bits();
        need_bits(bits, 25);
        store_bits(bits);
        return g_bitbuf;
    }
    while (g_bitpos <= 24) {
        if (g_dcsrc >= g_dcend) {
            g_dcsrc = g_dcbuffer;
            if (g_eof) {
                g_dcstale = 1;
            } else {
                size_t got = std::fread(g_dcbuffer, 1, dcbuffer_size, g_archfile);
                g_dcend = g_dcbuffer + got;
                g_eof = std::feof(g_archfile) ? 1 : 0;
                g_dcstale = got == 0 ? 1 : 0;
            }
        }
        if (g_dcstale)
            ++g_dcrefed;
        g_bitbuf += static_cast<uint32_t>(*g_dcsrc) << g_bitpos;
        ++g_dcsrc;
        g_bitpos += 8;
    }
    return g_bitbuf;
}

LocalBits refill_bits(LocalBits bits)
{
    store_bits(bits);
    refill_getbits();
    return load_bits();
}

int unstore(uint8_t *dest, int count)
{
    long back = static_cast<long>(g_dcend - g_dcsrc) + g_bitpos / 8;
    std::fseek(g_archfile, -back, SEEK_CUR);
    if (count <= 0)
        return 0;
    return static_cast<int>(std::fread(dest, 1, static_cast<size_t>(count), g_archfile));
}
