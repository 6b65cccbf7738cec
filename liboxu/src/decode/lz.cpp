// SPDX-License-Identifier: MIT
// LZ block decoder: LZ77 with canonical Huffman codes.
//
// A block's payload is `ndist` (2 bits), `nrows` (6 bits), the rows of code
// lengths (one code-length set), then the symbols.  Each row holds the
// lengths of the 288-symbol main alphabet (literals, row switch, match
// lengths, filter switch) and of up to three distance alphabets, chosen by
// the match length.  Symbol 256 moves to the next row, or ends the block when
// none is left.
//
// The decoder writes only buffer[start .. start + count) and reads only
// buffer[0 .. p], whatever the stream holds.  The hot loop keeps the bit
// accumulator in locals, takes bytes straight from the archive stream's
// read-ahead while it has them, and hands the state back to the shared bit
// reader only for refills near the end of what is at hand; the sequence of
// peek widths and drops is exactly that of the format's reader, and the
// reads are those it makes, so its state ends as the format defines.
#include "decode/lz.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>
#include <cstring>
#include <type_traits>

#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/codelengths.h"
#include "decode/huffman.h"
#include "decode/mmfilter.h"

namespace oxu {

namespace {

constexpr int main_symbols = 288;
// The format's first peeks (main_peek, distance_peek bits) and the widths of
// the first-level tables, which take in the commonest longer codes too.
constexpr int main_peek = 9;
constexpr int main_width = 11;
constexpr int distance_peek = 7;
constexpr int distance_width = 7;

constexpr int distance_alphabets = 3;
constexpr int ncodes[distance_alphabets] = {42, 14, 28};       // symbols of alphabet t
constexpr int ncoffset[distance_alphabets] = {288, 330, 344};  // its lengths within a row
constexpr int short_row = 344;  // main alphabet and distance alphabets 0 and 1
constexpr int long_row = 372;   // ... and distance alphabet 2
constexpr int max_distance_symbols = 42;

constexpr int symbol_next_row = 256;
constexpr int symbol_first_match = 257;         // 257..265: lengths 2..10
constexpr int symbol_first_extra_length = 266;  // 266..285: base + extra bits
constexpr int symbol_long_match = 286;          // 259 + a 15-bit field
constexpr int symbol_filter_switch = 287;

// Once the bit reader has fed this many bytes that are not new bytes of the
// file, the block has run past the end of the archive: a damaged block whose
// tail decodes to skipped matches would otherwise never end.
constexpr uint32_t max_refed_bytes = 64;

struct ExtraBitsCode {
    uint32_t base;
    int extra;
    uint32_t mask;  // 2^extra - 1
};

// Symbols 266..285: four symbols per extra-bit count 1..5, from base 11, each
// base the previous plus 2^(previous extra).
constexpr std::array<ExtraBitsCode, 20> make_length_codes()
{
    std::array<ExtraBitsCode, 20> codes{};
    uint32_t base = 11;
    for (int i = 0; i < 20; ++i) {
        const int extra = 1 + i / 4;
        codes[i] = {base, extra, (uint32_t{1} << extra) - 1};
        base += uint32_t{1} << extra;
    }
    return codes;
}

// Distance symbols 6..41, k = symbol - 6, h = k / 2: h + 1 extra bits, base
// 2^(h+2) + 1 for even k and 3 * 2^(h+1) + 1 for odd k.
constexpr std::array<ExtraBitsCode, 36> make_distance_codes()
{
    std::array<ExtraBitsCode, 36> codes{};
    for (int k = 0; k < 36; ++k) {
        const int h = k / 2;
        const uint32_t base = (k % 2 == 0) ? (uint32_t{1} << (h + 2)) + 1
                                           : 3 * (uint32_t{1} << (h + 1)) + 1;
        codes[k] = {base, h + 1, (uint32_t{1} << (h + 1)) - 1};
    }
    return codes;
}

constexpr auto length_codes = make_length_codes();
constexpr auto distance_codes = make_distance_codes();
static_assert(length_codes[19].base + length_codes[19].mask == 258);
static_assert(distance_codes[0].base == 5);
static_assert(distance_codes[35].base + distance_codes[35].mask == 1048576);

// ---- What a decoded symbol asks for, carried in its table entry -------------
//
// The decode tables are widened with a word per symbol (huffman.h), so that
// one lookup tells the loop what to do next, without tests on the symbol.
// Main alphabet, above the code length (bits 0..4):
//   bits 5..7    extra bits of the length (0..5)
//   bits 8..13   the largest deficit at which the format's peek for them (5
//                bits, or none when there are none) does not refill
//   bits 14..15  the distance alphabet of the match, or 3 for any other
//                symbol (256, 286, 287, and a match whose distance alphabet
//                the block lacks)
//   bits 16..23  the literal's byte, the match's base length, or the symbol's
//                low 8 bits
//   bit 24       set for all but literals
constexpr int main_value_shift = 16;
constexpr int32_t main_not_literal = 1 << 24;
constexpr uint32_t main_other = 3;

int32_t main_entry_info(int symbol, uint32_t ndist)
{
    const auto value = [](int32_t v) { return (v & 0xFF) << main_value_shift; };
    if (symbol < symbol_next_row)
        return value(symbol);
    const auto other = value(symbol) | static_cast<int32_t>(main_other) << 14 | main_not_literal;
    if (symbol == symbol_next_row || symbol >= symbol_long_match)
        return other;
    uint32_t base = static_cast<uint32_t>(symbol - symbol_first_match + 2);
    int extra = 0;
    if (symbol >= symbol_first_extra_length) {
        const ExtraBitsCode &code = length_codes[symbol - symbol_first_extra_length];
        base = code.base;
        extra = code.extra;
    }
    const uint32_t t = base == 2 ? 1 : (base == 3 && ndist == 3) ? 2 : 0;
    if (t >= ndist)
        return other;  // a length-2 match in a block without distance alphabet 1
    return value(static_cast<int32_t>(base)) | static_cast<int32_t>(t) << 14 |
           (extra != 0 ? 32 - 5 : 32) << 8 | extra << 5 | main_not_literal;
}
static_assert(length_codes[19].base <= 0xFF, "base lengths fit the entry's 8 bits");

// Distance alphabets, above the code length:
//   bits 5..9    extra bits (0..18)
//   bits 10..15  the largest deficit at which the format's peek for them (18
//                bits, or none when there are none) does not refill
//   bit 16       a repeat distance (symbols 0 and 1), whose base is 0
//   bit 17       it becomes the last distance (symbols 1 and 6..41)
//   bit 18..23   the symbol, which indexes distance_bases
// The last two distances are kept as one word, the last one in the low
// half: symbol 1 (the one before the last) takes the high half, which bit
// 17 tells too.
constexpr int distance_repeat_bit = 16;
constexpr int distance_becomes_last_bit = 17;

constexpr std::array<int32_t, max_distance_symbols> make_distance_info()
{
    std::array<int32_t, max_distance_symbols> info{};
    for (int dsym = 0; dsym < max_distance_symbols; ++dsym) {
        const int32_t repeat = dsym < 2 ? 1 : 0;
        const int32_t becomes_last = dsym == 1 || dsym >= 6 ? 1 : 0;
        const int32_t extra = dsym >= 6 ? distance_codes[dsym - 6].extra : 0;
        info[dsym] = dsym << 18 | becomes_last << distance_becomes_last_bit |
                     repeat << distance_repeat_bit | (extra != 0 ? 32 - 18 : 32) << 10 | extra << 5;
    }
    return info;
}

constexpr std::array<uint32_t, max_distance_symbols> make_distance_bases()
{
    std::array<uint32_t, max_distance_symbols> bases{};
    for (int dsym = 2; dsym < max_distance_symbols; ++dsym)
        bases[dsym] = dsym < 6 ? static_cast<uint32_t>(dsym - 1) : distance_codes[dsym - 6].base;
    return bases;
}

constexpr auto distance_info = make_distance_info();
constexpr auto distance_bases = make_distance_bases();

// Copies a match of n bytes (already cut at the limit) from distance
// 1 <= distance <= dst - buffer start, with the effect of a byte-by-byte copy
// in increasing order: a distance shorter than the length repeats the last
// bytes.  Exactly the n bytes of the match are written: a later match of
// distance 0 keeps whatever the buffer holds after them, and a block that
// ends early leaves the rest of the buffer as it was.
//
// Chunks of `Chunk` bytes are copied while the source of each chunk lies
// wholly before its destination (distance >= Chunk).  The last, partial
// chunk is done as a whole chunk ending at the match's end: it rewrites
// bytes already final with the same values, since its source ends at least
// Chunk bytes before that end.
template <size_t Chunk>
inline void copy_chunks(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    uint8_t *const end = dst + n;
    while (static_cast<size_t>(end - dst) >= Chunk) {
        uint8_t chunk[Chunk];
        std::memcpy(chunk, src, Chunk);
        std::memcpy(dst, chunk, Chunk);
        src += Chunk;
        dst += Chunk;
    }
    const size_t rest = static_cast<size_t>(end - dst);
    if (rest != 0) {
        uint8_t chunk[Chunk];
        std::memcpy(chunk, src + rest - Chunk, Chunk);
        std::memcpy(end - Chunk, chunk, Chunk);
    }
}

// A match of n <= 16 bytes whose source ends at or before its destination
// (distance >= n): 16 bytes are copied, so up to 15 bytes after the match
// take the source's next bytes.  The caller keeps the earlier values of
// those bytes (HeldBytes) and puts them back wherever they would show.
inline void copy_short(uint8_t *dst, const uint8_t *src)
{
    uint8_t chunk[16];
    std::memcpy(chunk, src, 16);
    std::memcpy(dst, chunk, 16);
}

// A match of more than 16 bytes from distance >= 16, in 16-byte pieces up
// to the first multiple of 16 at or after n: each piece's source lies
// wholly before it, and up to 15 bytes after the match take the source's
// next bytes (as in copy_short).
inline void copy_long(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    copy_short(dst, src);
    copy_short(dst + 16, src + 16);
    for (uint32_t done = 32; done < n; done += 16)
        copy_short(dst + done, src + done);
}

// Copies a match of n bytes (already cut at the limit), writing exactly its
// bytes.
inline void copy_match(uint8_t *dst, uint32_t distance, uint32_t n)
{
    const uint8_t *src = dst - distance;
    if (distance >= 16 && n >= 16) {
        copy_chunks<16>(dst, src, n);
        return;
    }
    if (distance >= 8 && n >= 8) {
        copy_chunks<8>(dst, src, n);
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, n);
        return;
    }
    if (n >= 16) {
        // A short period: lay down its first 8 bytes one by one; from there
        // on the output repeats with any multiple of the distance, and one of
        // at least 8 lets whole chunks be copied.
        for (int i = 0; i < 8; ++i)
            dst[i] = src[i];
        const uint32_t period = distance * ((8 + distance - 1) / distance);
        copy_chunks<8>(dst + 8, dst + 8 - period, n - 8);
        return;
    }
    while (n-- > 0)
        *dst++ = *src++;
}

// The bytes that short copies run over, as they were.  A short copy writes
// 16 bytes, so up to 15 bytes after a match may hold bytes of its source
// until the block's next symbols write them.  Where those bytes would show
// instead (a match of distance 0, which leaves what the buffer holds, and
// the end of the block, which leaves the rest of the buffer as it was) they
// are put back from here.  `bytes` holds the buffer's bytes [from, end) as
// they were before the block wrote there; short copies may run over the
// buffer only below `end`, and the output position never falls below
// `from`.  So every byte from the output position on is either as it was or
// held here.  (A partly written 16-byte piece cannot be merged with the
// buffer's bytes cheaply: reading them back stalls on the store that the
// copy before made.)
constexpr uint32_t held_window = 2048;

struct HeldBytes {
    uint32_t from = 0;
    uint32_t end = 0;
    uint8_t bytes[held_window];

    // Starts the window afresh at the block's first byte (nothing held).
    void clear(uint32_t start) { from = end = start; }

    // Moves the window to begin at the output position p, held_window
    // bytes or up to the limit; returns its new end.
    [[gnu::noinline]] uint32_t move_to(const uint8_t *buffer, uint32_t p, uint32_t limit)
    {
        const uint32_t new_end = p + std::min(held_window, limit - p);
        // Bytes below the old end may have been run over: those come from
        // the old window, the rest from the buffer.
        // (When none are kept, p may lie past the whole window: no pointer
        // into it is formed then.)
        const uint32_t kept = end > p ? std::min(end, new_end) - p : 0;
        if (kept != 0)
            std::memmove(bytes, bytes + (p - from), kept);
        std::memcpy(bytes + kept, buffer + p + kept, new_end - p - kept);
        from = p;
        end = new_end;
        return end;
    }

    // Puts back those of the bytes [p, p + count) that lie in the window.
    void put_back(uint8_t *buffer, uint32_t p, uint32_t count) const
    {
        if (p < end)
            std::memcpy(buffer + p, bytes + (p - from), std::min(count, end - p));
    }
};

struct BlockLayout {
    const uint8_t *lengths;  // nrows rows of `stride` lengths, or the fixed set
    int stride;
    uint32_t rows;           // rows to use: nrows, or 1 for the fixed set
    uint32_t ndist;
};

// What a decoder step leaves the loop to do.
enum class Step { go_on, next_row, stop };

}  // namespace

// The decode tables of one row, with what they were built from.
struct LzDecoder::Tables {
    TwoLevelTables<main_width, main_peek, main_symbols> main;
    TwoLevelTables<distance_width, distance_peek, max_distance_symbols> distance[distance_alphabets];
    int32_t main_info[main_symbols];  // main_entry_info for info_ndist
    uint32_t info_ndist = 0;          // 0: main_info not made yet

    // The lengths each table was built from, where they lie in a row: the
    // main table's (with main_info for info_ndist) while main_built, and
    // distance table t's while distance_built[t].
    uint8_t built_row[long_row];
    bool main_built = false;
    bool distance_built[distance_alphabets] = {};

    // Scratch of the building.
    DecodeTables<main_peek, main_symbols> main_scratch;
    DecodeTables<distance_peek, max_distance_symbols> distance_scratch;
    uint32_t codes[main_symbols];

    HeldBytes held;  // of the block being decoded

    void use_row(const uint8_t *row, uint32_t ndist);
};

// Rebuilds only the tables whose lengths differ from those they were built
// from: rows of a block often share some alphabets' lengths.
void LzDecoder::Tables::use_row(const uint8_t *row, uint32_t ndist)
{
    const auto same = [&](int offset, int size) {
        return std::memcmp(built_row + offset, row + offset, static_cast<size_t>(size)) == 0;
    };
    if (info_ndist != ndist) {
        for (int symbol = 0; symbol < main_symbols; ++symbol)
            main_info[symbol] = main_entry_info(symbol, ndist);
        info_ndist = ndist;
        main_built = false;
    }
    if (!main_built || !same(0, main_symbols)) {
        build_two_level_tables(main, main_scratch, codes, row, main_symbols, main_info);
        std::memcpy(built_row, row, main_symbols);
        main_built = true;
    }
    for (uint32_t t = 0; t < ndist; ++t) {
        if (distance_built[t] && same(ncoffset[t], ncodes[t]))
            continue;
        build_two_level_tables(distance[t], distance_scratch, codes, row + ncoffset[t], ncodes[t],
                               distance_info.data());
        std::memcpy(built_row + ncoffset[t], row + ncoffset[t], static_cast<size_t>(ncodes[t]));
        distance_built[t] = true;
    }
}

namespace {

// Decodes symbols into buffer[start ..] until the limit, the end of the
// rows, an empty mark or the end of the file's real bytes.  Returns the
// output position reached, or err::damaged.
[[gnu::noinline]] int64_t decode_block(LzDecoder::Tables &tables, BitReader &br, RegionList &regions,
                     uint8_t *buffer, uint32_t start, uint32_t limit, const BlockLayout &layout)
{
    // The output position as a pointer, so that the loop needs no register
    // for the buffer; `position` gives its index.
    uint8_t *out = buffer + start;
    uint8_t *const out_limit = buffer + limit;
    const auto position = [&] { return static_cast<uint32_t>(out - buffer); };
    // The last distance in the low half, the one before it in the high half.
    uint64_t distances = 0;
    int64_t status = 0;
    // Short copies run over the buffer below held_end only (HeldBytes).
    // short_copies_end is the address 16 bytes before it, at or before
    // which a short copy may start: one compare.  (The buffer is a heap
    // object, never within the first 16 bytes of the address space.)
    HeldBytes &held = tables.held;
    held.clear(start);
    uint8_t *held_end = out;
    const auto short_copy_end = [](const uint8_t *end) {
        return reinterpret_cast<uintptr_t>(end) - 16;
    };
    uintptr_t short_copies_end = short_copy_end(held_end);

    // One symbol, with its length and distance for a match, on either form
    // of the bit state (bitreader.h): the look-ahead form after a top-up, or
    // the exact one near the end of the input buffer.
    const auto step = [&](auto &bits) {
        const int32_t entry = decode_entry(bits, tables.main);
        if ((entry & main_not_literal) == 0) {
            *out++ = static_cast<uint8_t>(entry >> main_value_shift);
            if constexpr (std::is_same_v<std::decay_t<decltype(bits)>, LookaheadBits>) {
                // Literals that follow come from the same top-up: the first
                // code took at most 16 of its 56 bits, and three more of at
                // most main_width bits leave at least 7.  (A first-level
                // entry with the sign bit is a link, whatever its other bits.)
                static_assert(16 + 3 * main_width <= 56);
                for (int more = 0; more < 3; ++more) {
                    const int32_t next = tables.main.table[bits.buf & ((1u << main_width) - 1)];
                    if ((next & (main_not_literal | INT32_MIN)) != 0 || out >= out_limit)
                        break;
                    need_bits_to_bound(bits, next >> peek_bound_shift);
                    drop_bits(bits, next & 0x1F);
                    *out++ = static_cast<uint8_t>(next >> main_value_shift);
                }
            }
            return Step::go_on;
        }

        uint32_t length;
        auto t = static_cast<uint32_t>(entry >> 14 & 3);
        if (__builtin_expect(t != main_other, 1)) {
            // Symbols 257..285: the format peeks 5 bits for those with
            // extra bits and none for the others.
            const int extra = entry >> 5 & 7;
            need_bits_to_bound(bits, entry >> 8 & 0x3F);
            length = static_cast<uint32_t>(entry >> main_value_shift & 0xFF) +
                     (static_cast<uint32_t>(bits.buf) & ((uint32_t{1} << extra) - 1));
            drop_bits(bits, extra);
        } else {
            if (entry == huff_empty)
                return Step::stop;
            const int32_t symbol = (entry >> main_value_shift & 0xFF) | 0x100;
            if (symbol == symbol_next_row)
                return Step::next_row;
            if (symbol == symbol_filter_switch) {
                const uint32_t delta = read_bits(bits, 3);
                if (regions.mmptr < 0 || regions.mmptr >= mmlist_size) {
                    status = br.faults.fail(err::damaged, "filter switch %d at byte %u: at most "
                                            "%d in a block", regions.mmptr + 1, position() - start,
                                            mmlist_size);
                    return Step::stop;
                }
                regions.mmlist[regions.mmptr++] = (position() & 0xFFFFFF) | (delta << 24);
                return Step::go_on;
            }
            if (symbol != symbol_long_match) {
                // A length-2 match in a block without distance alphabet 1.
                status = br.faults.fail(err::damaged, "match of length 2 at byte %u in a block "
                                        "with %u distance alphabet%s", position() - start,
                                        layout.ndist, layout.ndist == 1 ? "" : "s");
                return Step::stop;
            }
            length = 259 + read_bits(bits, 15);
            t = 0;
            // The distance's code and field (up to 16 + 18 bits) do not
            // fit after 16 + 15: a second top-up.  After a length of at
            // most 16 + 5 bits they do, in the 56 of the first.
            top_up(bits);
        }

        const int32_t dentry = decode_entry(bits, tables.distance[t]);
        if (dentry == huff_empty)
            return Step::stop;
        const int extra = dentry >> 5 & 0x1F;
        need_bits_to_bound(bits, dentry >> 10 & 0x3F);
        uint32_t distance = distance_bases[static_cast<size_t>(dentry >> 18 & 0x3F)] +
                            (static_cast<uint32_t>(bits.buf) & ((uint32_t{1} << extra) - 1));
        drop_bits(bits, extra);
        // Repeat distances (base 0) add the half of `distances` that their
        // symbol names; those that become the last one shift it in.  By a
        // shift, a mask and a select that compilers make a conditional move
        // (written as selects, the first two became branches): which kind
        // comes next follows the data.
        const auto repeat = static_cast<uint32_t>(
            distances >> (dentry >> (distance_becomes_last_bit - 5) & 32));
        distance += repeat & (0u - static_cast<uint32_t>(dentry >> distance_repeat_bit & 1));
        const uint64_t shifted_in = distances << 32 | distance;
        distances = (dentry & 1 << distance_becomes_last_bit) != 0 ? shifted_in : distances;

        if (distance > static_cast<uintptr_t>(out - buffer))
            return Step::go_on;  // reaches before the buffer: skipped
        if (length <= 16 && distance >= length &&
            reinterpret_cast<uintptr_t>(out) <= short_copies_end) {
            // The common case first: the limit lies at or after held_end,
            // so the match is whole.
            copy_short(out, out - distance);
            out += length;
            return Step::go_on;
        }
        const uint32_t n = std::min(length, static_cast<uint32_t>(out_limit - out));
        if (n <= 16 && distance >= n) {
            if (__builtin_expect(reinterpret_cast<uintptr_t>(out) > short_copies_end, 0)) {
                if (out_limit - out < 16) {
                    copy_match(out, distance, n);  // no room to run over
                    out += n;
                    return Step::go_on;
                }
                held_end = buffer + held.move_to(buffer, position(), limit);
                short_copies_end = short_copy_end(held_end);
            }
            copy_short(out, out - distance);
        } else if (distance >= 16 && held_end - out >= static_cast<ptrdiff_t>(n) + 15) {
            copy_long(out, out - distance, n);
        } else if (distance != 0) {
            copy_match(out, distance, n);
        } else {
            held.put_back(buffer, position(), n);  // distance 0 copies each byte onto itself
        }
        out += n;
        return Step::go_on;
    };

    // One pass of the outer loop per row; the inner loop decodes symbols
    // until the limit, a symbol 256, a stop, or the file running dry (the
    // re-fed bytes that the shared reader counts, on the exact form only).
    // The look-ahead form runs on the input buffer, or widened on the
    // stream's bytes (bitreader.h).
    const uint8_t *const input_buffer = br.input_buffer();
    LookaheadBits bits = lookahead_bits(br.load_bits());
    for (uint32_t rows_loaded = 0; rows_loaded < layout.rows; ++rows_loaded) {
        if (out >= out_limit || bits.refed > max_refed_bytes)
            break;
        const uint8_t *row = layout.lengths + static_cast<size_t>(rows_loaded) * layout.stride;
        tables.use_row(row, layout.ndist);

        // Only the exact form's refills feed bytes past the end of the file
        // and count them; the look-ahead form takes none once they are fed.
        Step next = Step::go_on;
        while (next == Step::go_on && out < out_limit) {
            if (__builtin_expect(lookahead_room(bits), 1)) {
                top_up(bits);
                next = step(bits);
            } else if (bits.window != input_buffer) {
                bits = br.narrow(bits);  // the stream's bytes at hand run out
            } else if (const LookaheadBits widened = br.widen(bits); widened.window != input_buffer) {
                bits = widened;
            } else {
                if (bits.refed > max_refed_bytes)
                    break;
                LocalBits exact = exact_bits(bits);
                next = step(exact);
                bits = lookahead_bits(exact);
            }
        }
        if (next != Step::next_row)
            break;
    }
    br.store_bits(exact_bits(br.narrow(bits)));
    const uint32_t p = position();
    held.put_back(buffer, p, limit - p);
    return status < 0 ? status : p;
}

}  // namespace

LzDecoder::LzDecoder() = default;
LzDecoder::~LzDecoder() = default;
LzDecoder::LzDecoder(LzDecoder &&) noexcept = default;
LzDecoder &LzDecoder::operator=(LzDecoder &&) noexcept = default;

int LzDecoder::expand(BitReader &br, RegionList &regions, uint8_t *buffer, uint32_t start,
                      uint32_t count, int filter)
{
    if (filter)
        regions.mmptr = 0;

    const uint32_t ndist = br.read_bits(2);
    if (ndist == 0)
        return br.faults.fail(err::damaged, "LZ block with no distance alphabet");
    const int stride = ndist == 3 ? long_row : short_row;
    const uint32_t nrows = br.read_bits(6);
    if (nrows == 0 && ndist == 3)  // the fixed set has no distance alphabet 2
        return br.faults.fail(err::damaged, "LZ block with 3 distance alphabets and the fixed "
                              "code lengths, which have 2");

    // The lengths buffer, zeroed, and with the first block the tables.
    const size_t lengths_size = nrows == 0 ? short_row : static_cast<size_t>(nrows) * stride;
    const std::unique_ptr<uint8_t[]> lengths(new (std::nothrow) uint8_t[lengths_size]());
    if (!lengths)
        return br.faults.fail(err::no_memory, "no memory for %u rows of code lengths", nrows);
    if (!tables_) {
        tables_.reset(new (std::nothrow) Tables);
        if (!tables_)
            return br.faults.fail(err::no_memory, "no memory for the LZ decode tables");
    }

    const uint32_t limit = start + count;
    const int reach = static_cast<int>(std::min<uint32_t>(limit, INT_MAX));
    const int loaded = load_hcodes(br, lengths.get(), stride, static_cast<int>(nrows), reach);
    if (loaded < 0) {
        br.faults.append(" in the %u rows of an LZ block with %u distance alphabet%s", nrows, ndist,
                         ndist == 1 ? "" : "s");
        return loaded;
    }

    const BlockLayout layout{lengths.get(), stride, nrows == 0 ? 1 : nrows, ndist};
    const int64_t reached = decode_block(*tables_, br, regions, buffer, start, limit, layout);
    if (reached < 0)
        return static_cast<int>(reached);

    if (filter)
        reverse_mm(regions, buffer, limit);
    return static_cast<int>(reached - start);
}

int expand_lz(BitReader &br, RegionList &regions, uint8_t *buffer, uint32_t start, uint32_t count,
              int filter)
{
    return LzDecoder().expand(br, regions, buffer, start, count, filter);
}

}  // namespace oxu
