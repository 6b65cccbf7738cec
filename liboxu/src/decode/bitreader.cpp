// SPDX-License-Identifier: MIT
// Bit reader: refill and stored-data access (see bitreader.h for the rules).
#include "decode/bitreader.h"

#include <algorithm>
#include <cstring>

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

LookaheadBits BitReader::widen(LookaheadBits bits)
{
    const BitReaderState &s = state_;
    if (bits.window != s.dcbuffer || s.dcstale || s.eof || s.dcend != dcbuffer_size)
        return bits;
    // The input buffer holds the bytes just before the stream's position
    // (checked: the stream may have moved since), and the bytes after them
    // are those of the next reads.
    size_t count = 0;
    const uint8_t *view = archfile_.buffered(archfile_.tell() - dcbuffer_size, count);
    if (!view || count < 2 * dcbuffer_size ||
        std::memcmp(view, s.dcbuffer, dcbuffer_size) != 0)
        return bits;
    LookaheadBits widened = bits;
    widened.in = view + (bits.in - bits.window);
    widened.window = view;
    widened.room_end = room_end_of(view + std::min<size_t>(count, size_t{1} << 24));
    return lookahead_room(widened) ? widened : bits;
}

LookaheadBits BitReader::narrow(LookaheadBits bits)
{
    BitReaderState &s = state_;
    if (bits.window == s.dcbuffer)
        return bits;
    LocalBits exact = exact_bits(bits);
    // The reader reads the next 256 bytes once it needs a byte past those
    // it has: here, once for each 256 bytes it has gone beyond.
    while (exact.src > s.dcend && s.dcend == dcbuffer_size) {
        exact.src -= s.dcend;
        const size_t got = archfile_.read(s.dcbuffer, dcbuffer_size);
        s.dcend = static_cast<uint32_t>(got);
        s.eof = archfile_.eof() ? 1 : 0;
        s.dcstale = got == 0 ? 1 : 0;
    }
    exact.window = s.dcbuffer;
    exact.fast_end = s.dcstale ? 0u : s.dcend;
    return lookahead_bits(exact);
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
