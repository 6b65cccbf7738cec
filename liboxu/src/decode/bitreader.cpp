// SPDX-License-Identifier: MIT
// Bit reader: refill and stored-data access (see bitreader.h for the rules).
#include "decode/bitreader.h"

namespace oxu {

void BitReader::init_getbits()
{
    dcsrc = dcend = dcbuffer;
    bitpos = 0;
    bitbuf = 0;
    eof = 0;
    dcrefed = 0;
    dcstale = 0;
}

int64_t BitReader::position() const
{
    if (dcstale || dcrefed != 0)
        return archfile.tell();
    const int64_t held = static_cast<int64_t>(dcend - dcsrc) + (bitpos + 7) / 8;
    const int64_t at = archfile.tell() - held;
    return at < 0 ? 0 : at;
}

uint32_t BitReader::refill_getbits()
{
    if (bitpos > 24)
        return bitbuf;
    if (!dcstale && dcend - dcsrc >= 4) {
        LocalBits bits = load_bits();
        need_bits(bits, 25);
        store_bits(bits);
        return bitbuf;
    }
    while (bitpos <= 24) {
        if (dcsrc >= dcend) {
            dcsrc = dcbuffer;
            if (eof) {
                dcstale = 1;
            } else {
                size_t got = archfile.read(dcbuffer, dcbuffer_size);
                dcend = dcbuffer + got;
                eof = archfile.eof() ? 1 : 0;
                dcstale = got == 0 ? 1 : 0;
            }
        }
        if (dcstale)
            ++dcrefed;
        bitbuf += static_cast<uint32_t>(*dcsrc) << bitpos;
        ++dcsrc;
        bitpos += 8;
    }
    return bitbuf;
}

LocalBits BitReader::refill_bits(LocalBits bits)
{
    store_bits(bits);
    refill_getbits();
    return load_bits();
}

int BitReader::unstore(uint8_t *dest, int count)
{
    long back = static_cast<long>(dcend - dcsrc) + bitpos / 8;
    archfile.seek(archfile.tell() - back);
    if (count <= 0)
        return 0;
    return static_cast<int>(archfile.read(dest, static_cast<size_t>(count)));
}

}  // namespace oxu
