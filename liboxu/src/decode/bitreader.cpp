// SPDX-License-Identifier: MIT
// Bit reader: refill and stored-data access (see bitreader.h for the rules).
#include "decode/bitreader.h"

namespace oxu {

void BitReader::init_getbits()
{
    BitReaderState &s = state_;
    s.dcsrc = s.dcend = 0;
    s.bitpos = 0;
    s.bitbuf = 0;
    s.eof = 0;
    s.dcrefed = 0;
    s.dcstale = 0;
}

int64_t BitReader::position() const
{
    const BitReaderState &s = state_;
    if (s.dcstale || s.dcrefed != 0)
        return archfile_.tell();
    const int64_t held = static_cast<int64_t>(s.dcend) - static_cast<int64_t>(s.dcsrc) +
                         (s.bitpos + 7) / 8;
    const int64_t at = archfile_.tell() - held;
    return at < 0 ? 0 : at;
}

uint32_t BitReader::refill_getbits()
{
    BitReaderState &s = state_;
    if (s.bitpos > 24)
        return s.bitbuf;
    if (!s.dcstale && s.dcsrc + 4 <= s.dcend) {
        LocalBits bits = load_bits();
        oxu::need_bits(bits, 25);
        store_bits(bits);
        return s.bitbuf;
    }
    while (s.bitpos <= 24) {
        if (s.dcsrc >= s.dcend) {
            s.dcsrc = 0;
            if (s.eof) {
                s.dcstale = 1;
            } else {
                const size_t got = archfile_.read(s.dcbuffer, dcbuffer_size);
                s.dcend = static_cast<uint32_t>(got);
                s.eof = archfile_.eof() ? 1 : 0;
                s.dcstale = got == 0 ? 1 : 0;
            }
        }
        if (s.dcstale)
            ++s.dcrefed;
        s.bitbuf += static_cast<uint32_t>(s.dcbuffer[s.dcsrc]) << s.bitpos;
        ++s.dcsrc;
        s.bitpos += 8;
    }
    return s.bitbuf;
}

LocalBits BitReader::refill_bits(LocalBits bits)
{
    store_bits(bits);
    refill_getbits();
    return load_bits();
}

int BitReader::unstore(uint8_t *dest, int count)
{
    const long back = static_cast<long>(state_.dcend) - static_cast<long>(state_.dcsrc) +
                      state_.bitpos / 8;
    archfile_.seek(archfile_.tell() - back);
    if (count <= 0)
        return 0;
    return static_cast<int>(archfile_.read(dest, static_cast<size_t>(count)));
}

}  // namespace oxu
