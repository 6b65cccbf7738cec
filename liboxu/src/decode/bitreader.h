// SPDX-License-Identifier: MIT
// The bit reader: every bit-coded structure of the archive is read here.
//
// Bits come least significant first from each byte of the archive stream,
// through a 256-byte input buffer, into a 32-bit accumulator.  The refill
// rule is part of the format and must not change: a refill happens only when
// fewer bits are held than asked for, and then moves whole bytes, one at a
// time in stream order, until at least 25 bits are held; each byte is *added*
// at bit position bitpos (the block-sorting decoder's alignment step leaves
// bits above the count, and the next refill adds onto them).
//
// At the end of the file the reader keeps feeding: the bytes of the last
// read, over and over (or the buffer's first byte when the last read returned
// nothing).  dcrefed counts such bytes so that decoders can tell a stream
// that has run dry from one that is still making progress.
//
// One reader object has one BitReader, shared by the directory stream and
// the unit decoder: what a directory block read at the end of the file is
// fed depends on what the last read left in dcbuffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/fault.h"
#include "io/input.h"

namespace oxu {

constexpr int dcbuffer_size = 256;

class BitReader;
struct LookaheadBits;

// Everything the bit reader holds besides its stream, as one plain value:
// a snapshot is a copy, and two states compare equal exactly when every
// byte of them does (the fields are laid out without padding, which the
// static_assert below keeps true, so a field added here is compared too).
struct BitReaderState {
    uint8_t dcbuffer[dcbuffer_size] = {};  // bytes of the last read; never cleared after start
    uint32_t dcsrc = 0;                    // index of the next byte to move into the accumulator
    uint32_t dcend = 0;                    // one past the last byte of the last read
    uint32_t eof = 0;                      // the stream reached its end on the last read
    uint32_t bitbuf = 0;                   // accumulator: next unconsumed bit at bit 0
    int32_t bitpos = 0;                    // valid bits in bitbuf, 0..32
    uint32_t dcrefed = 0;                  // bytes fed since init_getbits that were not new file bytes
    uint32_t dcstale = 0;                  // the bytes from dcsrc on are being fed again (end of file)

    bool operator==(const BitReaderState &other) const
    {
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
    bool operator!=(const BitReaderState &other) const { return !(*this == other); }
};
static_assert(std::has_unique_object_representations_v<BitReaderState>,
              "BitReaderState is compared byte for byte: no padding, no floating point");

// The reader's state held in locals across a decoder's symbol loop, so that
// the compiler keeps it in registers (stores into the output buffer could
// otherwise alias the reader's members and force reloads).  Peeks and drops
// follow the reader's rule exactly; only refills that four fresh bytes of
// the input buffer cover are done here, anything else (the buffer running
// out, the end of the file) goes through refill_getbits.  load_bits takes
// the reader's state, store_bits hands it back.
struct LocalBits {
    uint32_t buf;            // bitbuf
    int pos;                 // bitpos
    uint32_t src;            // dcsrc
    uint32_t fast_end;       // dcend, or 0 while bytes are fed again
    uint32_t refed;          // dcrefed, which only the shared refill changes
    const uint8_t *window;   // dcbuffer
    BitReader *reader;       // for the refills done out of line
};

// The one bit reader of a reader object.  Its state is a BitReaderState
// that only it changes; decoders read fields through need_bits, read_bits
// and drop_bits (here, or on LocalBits in their loops).
class BitReader {
public:
    BitReader(ArchiveStream &stream, FaultRecorder &recorder) : faults(recorder), archfile_(stream) {}
    BitReader(const BitReader &) = delete;
    BitReader &operator=(const BitReader &) = delete;

    FaultRecorder &faults;  // where the decoders reading through it record failures

    const BitReaderState &state() const { return state_; }
    // Puts back a state taken from a reader over the same input.
    void restore(const BitReaderState &state) { state_ = state; }

    // Empties the reader: the next bit is bit 0 of the byte at the archive
    // stream's current position.
    void init_getbits();

    // File position of the byte that holds the next unconsumed bit (the end
    // of the file once bytes are being fed again there).  For failure
    // reasons only: it is worked out from the stored state, not kept.
    int64_t position() const;

    // Refills the accumulator to at least 25 bits (out-of-line slow path).
    uint32_t refill_getbits();

    // Returns the accumulator holding at least n valid bits (1 <= n <= 25);
    // consumes nothing.
    uint32_t need_bits(int n)
    {
        if (state_.bitpos >= n)
            return state_.bitbuf;
        return refill_getbits();
    }

    // Consumes n bits that are known to be held.
    void drop_bits(int n)
    {
        state_.bitbuf >>= n;
        state_.bitpos -= n;
    }

    // Reads an n-bit field (1 <= n <= 25): peek, then drop.
    uint32_t read_bits(int n)
    {
        uint32_t value = need_bits(n) & ((uint32_t{1} << n) - 1);
        drop_bits(n);
        return value;
    }

    // Drops the count's odd bits but leaves the accumulator alone (the
    // block-sorting decoder's alignment): the bits above the count stay and
    // the next refill adds its bytes onto them.
    void align_count() { state_.bitpos &= ~7; }

    // Moves the archive stream back to the first byte boundary after the
    // last consumed bit, then reads count bytes into dest.  Returns the
    // number read.
    int unstore(uint8_t *dest, int count);

    LocalBits load_bits()
    {
        return {state_.bitbuf,
                state_.bitpos,
                state_.dcsrc,
                state_.dcstale ? 0u : state_.dcend,
                state_.dcrefed,
                state_.dcbuffer,
                this};
    }

    void store_bits(const LocalBits &bits)
    {
        state_.bitbuf = bits.buf;
        state_.bitpos = bits.pos;
        state_.dcsrc = bits.src;
    }

    // The shared refill on the local state (out of line: the slow path).
    LocalBits refill_bits(LocalBits bits);

    // Lets a look-ahead state run on the archive stream's own bytes: the
    // input buffer's 256 bytes and, after them, those that the next reads
    // will return, when they are at hand (the stream's read-ahead window or
    // memory).  Only after a full read with the file going on, and when the
    // bytes at hand are enough for a step; otherwise returns `bits` as it
    // is.  No read happens here: narrow() makes the reads that the reader
    // would have made.  (By value, so that the caller's state can stay in
    // registers.)
    LookaheadBits widen(LookaheadBits bits);
    // Hands a look-ahead state back to the input buffer: makes the 256-byte
    // reads that the reader's refills would have made for the bytes it
    // holds, as they would have been made (the same reads of the same bytes,
    // so the end-of-file flag and the stream position follow), and returns
    // the state on the input buffer.  A state on the input buffer is
    // returned as it is.
    LookaheadBits narrow(LookaheadBits bits);
    // The input buffer, which a look-ahead state runs on unless widened.
    const uint8_t *input_buffer() const { return state_.dcbuffer; }

private:
    ArchiveStream &archfile_;  // the one archive stream of the reader object
    BitReaderState state_;
};

// Peek n bits (0 <= n <= 25): refill only when fewer are held.  A refill
// moves (32 - pos) / 8 bytes, exactly those refill_getbits would move one at
// a time; adding them as one masked word gives the same sum, since they do
// not overlap.
inline void need_bits(LocalBits &bits, int n)
{
    if (bits.pos >= n)
        return;
    if (bits.src + 4 <= bits.fast_end) {
        const int nbytes = (32 - bits.pos) >> 3;
        const int newpos = bits.pos + 8 * nbytes;
        uint32_t word;
        std::memcpy(&word, bits.window + bits.src, 4);
        const uint64_t shifted = uint64_t{word} << bits.pos;
        bits.buf += static_cast<uint32_t>(shifted & ((uint64_t{1} << newpos) - 1));
        bits.src += static_cast<uint32_t>(nbytes);
        bits.pos = newpos;
        return;
    }
    bits = bits.reader->refill_bits(bits);
}

inline void drop_bits(LocalBits &bits, int n)
{
    bits.buf >>= n;
    bits.pos -= n;
}

// A peek given as its bound, 32 - n (as a table entry may carry it).
inline void need_bits_to_bound(LocalBits &bits, int bound)
{
    need_bits(bits, 32 - bound);
}

// Reads an n-bit field (1 <= n <= 25) from the local state.
inline uint32_t read_bits(LocalBits &bits, int n)
{
    need_bits(bits, n);
    const uint32_t value = bits.buf & ((uint32_t{1} << n) - 1);
    drop_bits(bits, n);
    return value;
}

// ---- Look-ahead form, for the LZ decoder's symbol loop -----------------------
//
// A 64-bit accumulator that takes eight bytes of the input buffer at a time,
// together with the exact count of the format's reader, kept as its deficit
// (32 - bitpos), which every peek and drop updates by the reader's rule.
// The reader's own state follows from the two at any point: its bits are
// the stream's from the next unconsumed one, 32 - deficit of them; `buf`
// holds the first `avail` of those, and when the reader holds more than
// that, the rest are whole bytes of the input buffer from `in` on (each
// side has taken whole bytes, so the two counts differ by a multiple of 8).
// So every field gets the same bits, and the reader's state is handed back
// as the rule would have left it (exact_bits).  The accumulator need not
// keep the reader's bits: all of its bits serve the decoding.
//
// Bytes are taken ahead only from the input buffer as it stands, and only a
// decoder step that starts with enough of it left runs on this form; near
// the end of a 256-byte read (and while bytes are fed past the end of the
// file) a step runs on the exact LocalBits, so reads from the file and bytes
// fed past its end happen exactly where the reader's rule puts them.
struct LookaheadBits {
    uint64_t buf;       // the next bits of the stream from bit 0; `avail` of them taken
    int avail;          // bits taken, at least the reader's 32 - deficit
    int deficit;        // 32 - bitpos of the format's reader
    const uint8_t *in;      // next byte of the window to take (a pointer, not an index, so
                            // that the loop needs no register for the window)
    uintptr_t room_end;     // room_end_of(window + fast_end): a step may run
                            // on this form while `in` lies at or before it
    uint32_t refed;         // as in LocalBits
    const uint8_t *window;  // as in LocalBits
    BitReader *reader;      // as in LocalBits
};

// The bytes a step on the look-ahead form needs at hand: it tops up at most
// twice, each top-up taking at most 7 bytes and reading 8 (15 bytes read),
// and the reader may hold up to 4 bytes beyond those taken (its refills
// must not reach the end of the input buffer, where it would read the
// file).
constexpr uintptr_t lookahead_bytes = 18;

// The room_end of a window that ends at `end`.  (A window is the input
// buffer or a read-ahead buffer, objects that never lie within the first
// lookahead_bytes of the address space, so this does not wrap.)
inline uintptr_t room_end_of(const uint8_t *end)
{
    return reinterpret_cast<uintptr_t>(end) - lookahead_bytes;
}

inline LookaheadBits lookahead_bits(const LocalBits &bits)
{
    return {bits.buf,
            bits.pos,
            32 - bits.pos,
            bits.window + bits.src,
            room_end_of(bits.window + bits.fast_end),
            bits.refed,
            bits.window,
            bits.reader};
}

inline LocalBits exact_bits(const LookaheadBits &bits)
{
    const int pos = 32 - bits.deficit;
    uint64_t held = bits.buf;
    auto src = static_cast<uint32_t>(bits.in - bits.window);
    if (bits.avail >= pos) {
        src -= static_cast<uint32_t>(bits.avail - pos) / 8;
    } else {
        // The reader has taken bytes that `buf` has not: the next ones of
        // the input buffer.
        held &= (uint64_t{1} << bits.avail) - 1;
        for (int shift = bits.avail; shift < pos; shift += 8)
            held |= uint64_t{bits.window[src++]} << shift;
    }
    return {static_cast<uint32_t>(held & ((uint64_t{1} << pos) - 1)),
            pos,
            src,
            static_cast<uint32_t>(bits.room_end + lookahead_bytes -
                                  reinterpret_cast<uintptr_t>(bits.window)),
            bits.refed,
            bits.window,
            bits.reader};
}

// Whether a step that tops up twice may run on the look-ahead form: at
// least lookahead_bytes left.
inline bool lookahead_room(const LookaheadBits &bits)
{
    return reinterpret_cast<uintptr_t>(bits.in) <= bits.room_end;
}

// Takes bytes up to 56..63 bits.  The bits of `buf` above `avail` are zero
// or already those of the bytes from `in` on, so or-ing the next eight
// bytes in at `avail` gives the stream's bits.  Up to two top-ups may follow
// a positive lookahead_room.
inline void top_up(LookaheadBits &bits)
{
    uint64_t word;
    std::memcpy(&word, bits.in, 8);
    bits.buf |= word << bits.avail;
    bits.in += static_cast<uint32_t>(63 - bits.avail) >> 3;
    bits.avail |= 56;
}

inline void top_up(LocalBits &) {}

// A peek of n bits given as its bound: the largest deficit, 32 - n, at
// which the reader does not refill (as a table entry may carry it).  A
// refill leaves the deficit's odd bits, deficit & 7.  By a select (which
// compilers make a conditional move), not a branch: whether the reader
// refills follows the data.
inline void need_bits_to_bound(LookaheadBits &bits, int bound)
{
    const int refilled = bits.deficit & 7;
    bits.deficit = bits.deficit > bound ? refilled : bits.deficit;
}

// Peek n bits (0 <= n <= 25) by the reader's rule: when it holds fewer than
// n, it refills to 25..32 bits, by whole bytes.  After a top-up the bits
// are taken already: a symbol's codes and fields (at most 16 + 15 or 16 +
// 18) fit in 56.
inline void need_bits(LookaheadBits &bits, int n)
{
    need_bits_to_bound(bits, 32 - n);
}

inline void drop_bits(LookaheadBits &bits, int n)
{
    bits.buf >>= n;
    bits.avail -= n;
    bits.deficit += n;
}

inline uint32_t read_bits(LookaheadBits &bits, int n)
{
    need_bits(bits, n);
    const uint32_t value = static_cast<uint32_t>(bits.buf) & ((uint32_t{1} << n) - 1);
    drop_bits(bits, n);
    return value;
}

}  // namespace oxu
