// The bit reader: every bit-coded structure of the archive is read here.
//
// Bits come least significant first from each byte of the archive stream,
// through a 256-byte input buffer, into a 32-bit accumulator.  The refill
// rule is part of the format and must not change: a refill happens only when
// fewer bits are held than asked for, and then moves whole bytes, one at a
// time in stream order, until at least 25 bits are held; each byte is *added*
// at bit position g_bitpos (the block-sorting decoder's alignment step leaves
// bits above the count, and the next refill adds onto them).
//
// At the end of the file the reader keeps feeding: the bytes of the last
// read, over and over (or the buffer's first byte when the last read returned
// nothing).  g_dcrefed counts such bytes so that decoders can tell a stream
// that has run dry from one that is still making progress.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/state.h"

// Empties the reader: the next bit is bit 0 of the byte at the archive
// stream's current position.
void init_getbits();

// Refills the accumulator to at least 25 bits (out-of-line slow path).
uint32_t refill_getbits();

// The common case of a refill, on an accumulator that a decoder's hot loop
// keeps in locals (pos <= 24): when four fresh bytes are buffered, moves
// (32 - pos) / 8 of them, exactly the bytes refill_getbits would move one at
// a time; adding them as one word gives the same sum, as they do not
// overlap.  Returns false, changing nothing, when the caller must write the
// accumulator back and call refill_getbits instead.
inline bool refill_fast(uint32_t &buf, int &pos)
{
    if (g_dcstale || g_dcend - g_dcsrc < 4)
        return false;
    const int nbytes = (32 - pos) >> 3;
    uint32_t word;
    std::memcpy(&word, g_dcsrc, 4);
    if (nbytes < 4)
        word &= (uint32_t{1} << (8 * nbytes)) - 1;
    buf += word << pos;
    g_dcsrc += nbytes;
    pos += 8 * nbytes;
    return true;
}

// Returns the accumulator holding at least n valid bits (1 <= n <= 25);
// consumes nothing.
inline uint32_t getbits(int n)
{
    if (g_bitpos >= n)
        return g_bitbuf;
    return refill_getbits();
}

// Consumes n bits that are known to be held.
inline void dropbits(int n)
{
    g_bitbuf >>= n;
    g_bitpos -= n;
}

// Reads an n-bit field (1 <= n <= 25): peek, then drop.
inline uint32_t readbits(int n)
{
    uint32_t value = getbits(n) & ((uint32_t{1} << n) - 1);
    dropbits(n);
    return value;
}

// Moves the archive stream back to the first byte boundary after the last
// consumed bit, then reads count bytes into dest.  Returns the number read.
int unstore(uint8_t *dest, int count);
