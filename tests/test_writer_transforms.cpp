// SPDX-License-Identifier: MIT
// The writer's transforms checked against small models of what the reader
// does, written here from the format's rules and independent of both the
// writer and the program:
//   - call-operand translation: the reader's whole-member untranslation;
//   - multimedia filter: the reader's block buffer over a unit of LZ, stored
//     and block-sorted blocks, with its region restore, its re-filtering of
//     the kept history and the history moves;
//   - block-sorting blocks: the reader's bit accumulator (additive refills,
//     the alignment after the tables), code-length sets, table-and-tree
//     Huffman decoding with the reader's peek widths, selectors, move-to-front,
//     run digits and the inverse transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "oxuw/bitwriter.h"
#include "oxuw/bwt_encoder.h"
#include "oxuw/mm_encoder.h"
#include "oxuw/x86_filter.h"
#include "support/decoder_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Draws each byte uniformly from 0 to alphabet - 1, so alphabet 2 gives only the bytes 0 and 1 and
// 256 gives the whole byte range.
Bytes random_bytes(std::mt19937 &rng, size_t n, int alphabet = 256)
{
    std::uniform_int_distribution<int> dist(0, alphabet - 1);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(dist(rng));
    return b;
}

// Word salad: compresses like text.
Bytes text_like(std::mt19937 &rng, size_t n)
{
    // The newline entry makes line breaks part of the salad, so the text also has short lines.
    static const char *const words[] = {
        "the", "of", "and", "archive", "member", "block", "table", "reader", "history", "bytes",
        "a", "to", "in", "is", "that", "decoder", "with", "for", "as", "code", "length", "sorting",
        "window", "match", "distance", "filter", "region", "selector", "\n", "returns", "value"};
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
    std::string s;
    // About one word in eleven is followed by ". " instead of a space; the loop stops once the
    // string is at least n long.
    while (s.size() < n) {
        s += words[pick(rng)];
        s += (rng() % 11 == 0) ? ". " : " ";
    }
    // Cuts the last word so the result is exactly n bytes; n = 0 gives an empty string.
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// 16-bit little-endian stereo-like samples of a slowly changing tone.
Bytes audio_like(size_t n, double freq)
{
    Bytes b(n);
    // One 16-bit sample per byte pair, with t the sample index; an odd n leaves its last byte
    // zero.
    for (size_t i = 0; i + 1 < n; i += 2) {
        double t = static_cast<double>(i / 2);
        // Peaks stay within 9000 + 2500 = 11500, so the cast to int16_t never overflows.
        auto v = static_cast<int16_t>(9000 * std::sin(t * freq) + 2500 * std::sin(t * freq * 3.1));
        b[i] = static_cast<uint8_t>(v & 0xFF);
        b[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    return b;
}

// ============================================================================
// Call-operand translation
// ============================================================================

// The reader's 32-bit mapping of a stored operand V at member offset P.
uint32_t reader_map32(uint32_t v, uint32_t p, uint32_t total)
{
    // Three cases: stored values in [-p, -1] become total - p - 1 - |v|, values below total become
    // v - p, and anything else passes unchanged. With total 100 and p 10: 50 gives 40, -1 gives
    // 90, -10 gives 99, while -11 and 100 stay as they are.
    const auto sv = static_cast<int32_t>(v);
    // The comparison is done in 64 bits so that negating p cannot wrap, even for p near 2^32.
    if (sv < 0 && static_cast<int64_t>(sv) >= -static_cast<int64_t>(p))
        return total - v - p - 1;
    if (v < total)
        return v - p;
    return v;
}

// The reader's untranslation of a whole member, scanning from offset 0.
Bytes reader_untranslate(const Bytes &m, int width)
{
    // Operands are read from the untouched input m and written to out, so a rewritten operand is
    // never rescanned as an opcode.
    Bytes out = m;
    const size_t total = m.size(), w = static_cast<size_t>(width);
    for (size_t i = 0; i < total;) {
        // An operand is only taken when all w bytes after the 0xE8 lie inside the member; for
        // total 10 and width 4, a 0xE8 at offset 6 is left alone.
        if (m[i] != 0xE8 || i + w >= total) {
            ++i;
            continue;
        }
        // p is the offset of the operand's first byte, one past the 0xE8.
        const auto p = static_cast<uint32_t>(i + 1);
        uint32_t v = 0;
        for (size_t b = 0; b < w; ++b)
            v |= uint32_t{m[i + 1 + b]} << (8 * b);
        // Width 2 simply subtracts p modulo 65536, so offsets past 65535 wrap; width 4 uses the
        // three-way mapping above.
        uint32_t r = width == 2 ? ((v - p) & 0xFFFF) : reader_map32(v, p, static_cast<uint32_t>(total));
        for (size_t b = 0; b < w; ++b)
            out[i + 1 + b] = static_cast<uint8_t>(r >> (8 * b));
        // Scanning resumes after the operand, so operand bytes can never start a call themselves.
        i += 1 + w;
    }
    return out;
}

TEST(X86Encoder, ForwardValuesOfTheWorkedExample)
{
    // Member of 100 bytes, operand at offset 10: the reader maps stored 50 to
    // 40, 0 to -10, -1 to 90, -10 to 99, and leaves -11 and 100 alone.
    struct Case {
        int32_t real;
        int32_t stored;
    } cases[] = {{40, 50}, {-10, 0}, {90, -1}, {99, -10}, {-11, -11}, {100, 100}, {89, 99}, {0, 10}};
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<int32_t>(oxuw::x86_forward32(static_cast<uint32_t>(c.real), 10, 100)), c.stored)
            << "real " << c.real;
}

TEST(X86Encoder, Forward32InvertsTheReaderForSmallMembers)
{
    std::mt19937 rng(1);
    // Every member size from 5 to 64 and every operand offset p that leaves room for four operand
    // bytes.
    for (uint32_t total = 5; total <= 64; ++total) {
        for (uint32_t p = 1; p + 4 <= total; ++p) {
            std::vector<uint32_t> xs;
            for (uint32_t k = 0; k < 3 * total; ++k) {
                // Both small positive values and small negative ones (-1 - k) up to three member
                // lengths away, so every branch of the reader's mapping and its edges are covered.
                xs.push_back(k);
                xs.push_back(0u - 1u - k);
            }
            // The values on either side of the sign boundary of the 32-bit signed view.
            for (uint32_t x : {0x7FFFFFFFu, 0x80000000u, 0x80000001u})
                xs.push_back(x);
            for (int k = 0; k < 64; ++k)
                xs.push_back(static_cast<uint32_t>(rng()));
            // Forward then reader must give back x exactly, so x86_forward32 has to be a right
            // inverse of reader_map32 for every value tried.
            for (uint32_t x : xs)
                ASSERT_EQ(reader_map32(oxuw::x86_forward32(x, p, total), p, total), x)
                    << "total " << total << " pos " << p << " x " << x;
        }
    }
}

TEST(X86Encoder, Forward32InvertsTheReaderAtLargeMembers)
{
    std::mt19937 rng(2);
    // Odd sizes, sizes near one MiB, and sizes at and just below 2^31, where the signed comparison
    // in reader_map32 is at its limit.
    for (uint32_t total : {1000003u, 0x100003u, 0x7FFFFFFBu, 0x80000000u}) {
        // Operand offsets are drawn so that four operand bytes still fit before the member's end.
        std::uniform_int_distribution<uint32_t> anywhere(1, total - 4);
        for (uint32_t p : {1u, 2u, total / 2, total - 5, total - 4, anywhere(rng)}) {
            // Around every boundary of the mapping, and anywhere.
            std::vector<uint32_t> xs;
            // Probes 64 values on each side of every point where reader_map32 changes case: 0,
            // total - p, total, -p and the sign bit.
            for (uint32_t edge : {0u, total - p, total, 0u - p, 0x80000000u})
                for (uint32_t k = 0; k < 64; ++k) {
                    xs.push_back(edge + k);
                    xs.push_back(edge - 1 - k);
                }
            for (int k = 0; k < 2000; ++k)
                xs.push_back(static_cast<uint32_t>(rng()));
            for (uint32_t x : xs)
                ASSERT_EQ(reader_map32(oxuw::x86_forward32(x, p, total), p, total), x)
                    << "total " << total << " pos " << p << " x " << x;
        }
    }
}

TEST(X86Encoder, WholeMembersComeBack)
{
    std::mt19937 rng(3);
    for (int width : {2, 4}) {
        // Every small size, with 0xE8 so dense that operands start with 0xE8,
        // calls sit in the last bytes, and runs of 0xE8 occur.
        for (size_t total = 0; total <= 40; ++total) {
            for (int round = 0; round < 40; ++round) {
                // Random bytes, with about one byte in three forced to 0xE8 on top of any 0xE8 the
                // random draw already gives.
                Bytes m = random_bytes(rng, total);
                for (auto &b : m)
                    if (rng() % 3 == 0)
                        b = 0xE8;
                Bytes t = m;
                oxuw::translate_x86(t.data(), t.size(), width);
                // Sizes 0 to 40 include members too short to hold any operand, whose bytes must
                // pass through unchanged.
                ASSERT_EQ(reader_untranslate(t, width), m) << "width " << width << " total " << total;
            }
        }
        // A large member: 16-bit operands past offset 65536 wrap their offset.
        Bytes m = random_bytes(rng, 200000);
        // Plants calls every 1 to 40 bytes whose operands are relative distances to random targets
        // inside the member, the way code has them.
        for (size_t i = 0; i + 5 < m.size(); i += 1 + rng() % 40) {
            m[i] = 0xE8;
            uint32_t target = static_cast<uint32_t>(rng() % m.size()) - static_cast<uint32_t>(i + 1);
            for (int b = 0; b < 4; ++b)
                m[i + 1 + b] = static_cast<uint8_t>(target >> (8 * b));
        }
        Bytes t = m;
        oxuw::translate_x86(t.data(), t.size(), width);
        // With this many planted calls the translation must have changed something, so the check
        // below is not trivially passed by an identity transform.
        EXPECT_NE(t, m);
        EXPECT_EQ(reader_untranslate(t, width), m) << "width " << width;
    }
}

TEST(X86Encoder, OperandBytesAreNotOpcodesAndShortTailsStay)
{
    // E8 E8 ..: the second 0xE8 is the first operand byte of the first.
    Bytes m = {0x90, 0xE8, 0xE8, 0x00, 0x00, 0x00, 0xE8, 0x01, 0x02, 0x03};
    Bytes t = m;
    // The call at offset 1 takes bytes 2 to 5 as its operand, scanning resumes at offset 6, and
    // there 6 + 4 is not less than 10, so no operand is taken.
    oxuw::translate_x86(t.data(), t.size(), 4);
    // The operand at offset 2 begins with the second 0xE8; the last 0xE8 has
    // only 3 bytes after it, and it stays as it is with them.
    EXPECT_EQ(t[1], 0xE8);
    EXPECT_EQ(t[6], 0xE8);
    EXPECT_EQ(Bytes(t.begin() + 6, t.end()), Bytes(m.begin() + 6, m.end()));
    // The reader model skips the same bytes, so the whole member comes back.
    EXPECT_EQ(reader_untranslate(t, 4), m);
}

TEST(X86Encoder, LimitsAndCodeGuess)
{
    // The tests pin the exact-translation limits: width 2 holds up to 2^32 bytes, width 4 up to
    // 2^31 bytes, and neither one byte more nor a width of 3.
    EXPECT_TRUE(oxuw::x86_translation_exact(2, uint64_t{1} << 32));
    EXPECT_TRUE(oxuw::x86_translation_exact(4, uint64_t{1} << 31));
    EXPECT_FALSE(oxuw::x86_translation_exact(4, (uint64_t{1} << 31) + 1));
    EXPECT_FALSE(oxuw::x86_translation_exact(3, 100));
    Bytes m(10, 0);
    // An unsupported width is refused with invalid_argument rather than ignored.
    EXPECT_THROW(oxuw::translate_x86(m.data(), m.size(), 3), std::invalid_argument);

    std::mt19937 rng(4);
    Bytes noise = random_bytes(rng, 100000);
    EXPECT_FALSE(oxuw::x86_looks_like_code(noise.data(), noise.size()));
    Bytes code = noise;
    for (size_t i = 0; i + 5 < code.size(); i += 20) {
        code[i] = 0xE8;
        // Operands relative to i, aimed at targets in the first 90000 bytes; one planted call
        // every 20 bytes must be enough to be judged code, while the uniform noise alone must not
        // be.
        uint32_t rel = static_cast<uint32_t>(rng() % 90000) - static_cast<uint32_t>(i);
        for (int b = 0; b < 4; ++b)
            code[i + 1 + b] = static_cast<uint8_t>(rel >> (8 * b));
    }
    EXPECT_TRUE(oxuw::x86_looks_like_code(code.data(), code.size()));
}

// ============================================================================
// Multimedia filter
// ============================================================================

// The reader's region list and its two operations on its block buffer.
struct ReaderBuffer {
    // Holds the kept history in [0, blockstart) and then the current block.
    Bytes buffer;
    uint32_t blockstart = 0;
    uint32_t blocksize = 0;
    bool exprev = false;
    // Each entry packs a switch's buffer position in its low 24 bits and its distance in its top 8
    // bits; distance 0 marks a stretch of plain bytes.
    std::vector<uint32_t> mmlist;

    static uint32_t entry_pos(uint32_t e) { return e & 0xFFFFFF; }
    static uint32_t entry_d(uint32_t e) { return e >> 24; }

    // Undoes the filter from each switch up to the next switch or up to end, adding to each byte
    // the byte d places before it. The pass runs forward, so each addition reads an already
    // restored byte: history 10 20 followed by 05 05 with d = 2 becomes 15 25.
    void reverse_mm(uint32_t end)
    {
        for (size_t i = 0; i < mmlist.size(); ++i) {
            uint32_t d = entry_d(mmlist[i]);
            if (d == 0)
                continue;
            uint32_t a = entry_pos(mmlist[i]);
            uint32_t b = i + 1 < mmlist.size() ? entry_pos(mmlist[i + 1]) : end;
            for (uint32_t q = a; q < b; ++q) {
                EXPECT_GE(q, d) << "region reads before the buffer";
                buffer[q] = static_cast<uint8_t>(buffer[q] + buffer[q - d]);
            }
        }
    }

    // Puts the kept part of the history back into its filtered form, which is what the writer's
    // view holds. Regions and the bytes inside each region are walked from last to first, so
    // buffer[q - d] is still the restored value when q is re-filtered.
    void redo_mm(uint32_t keep)
    {
        // k is where the kept history will start; a keep at least as large as blockstart
        // re-filters the whole buffer.
        uint32_t k = keep > blockstart ? 0 : blockstart - keep;
        for (size_t i = mmlist.size(); i-- > 0;) {
            uint32_t d = entry_d(mmlist[i]);
            if (d == 0)
                continue;
            // A region that begins before k is clipped to k; once a region reaches k, no earlier
            // region overlaps the kept bytes, so the loop stops.
            uint32_t a = std::max(entry_pos(mmlist[i]), k);
            // The last region ends at blockstart, which the caller has already moved to the end of
            // the finished block.
            uint32_t b = i + 1 < mmlist.size() ? entry_pos(mmlist[i + 1]) : blockstart;
            for (uint32_t q = b; q-- > a;)
                buffer[q] = static_cast<uint8_t>(buffer[q] - buffer[q - d]);
            if (a == k)
                break;
        }
    }

    // Steps past the current block and keeps `keep` bytes of history.
    void keep_history(uint32_t keep)
    {
        // Re-filtering has to happen before the copy, while the positions in mmlist still match
        // the buffer.
        redo_mm(keep);
        // When keep is at least blockstart, nothing moves, but the history has still been
        // re-filtered in place.
        if (keep < blockstart) {
            std::copy(buffer.begin() + (blockstart - keep), buffer.begin() + blockstart, buffer.begin());
            blockstart = keep;
        }
    }
};

enum class Method { lz, stored, bwt };

struct UnitBlock {
    Method method;
    Bytes data;
    // For LZ blocks this is the overlap entry's size; for other methods it is computed by the
    // reader's rule.
    uint32_t keep;      // LZ: the overlap entry's size; others: computed by the reader's rule
    // true draws random switches; false asks choose_mm_regions for them.
    bool random_regions;
};

// Writes the unit as the writer would (keeping its history view) and decodes
// it as the reader would, checking every block and the history form.
void run_unit(const std::vector<UnitBlock> &blocks, std::mt19937 &rng)
{
    ReaderBuffer rd;
    // For LZ blocks the view takes the filtered bytes and for the other methods the raw bytes, so
    // the kept history is compared in its filtered form.
    Bytes view;  // what the writer believes the reader's buffer holds, whole unit
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
        const UnitBlock &blk = blocks[bi];
        const auto len = static_cast<uint32_t>(blk.data.size());
        const bool last = bi + 1 == blocks.size();
        // Reader: step past the previous block, keep history.
        rd.blockstart += rd.blocksize;
        rd.blocksize = len;
        // An LZ block keeps history only when a block came before it; the first block starts with
        // an empty buffer.
        if (blk.method == Method::lz) {
            if (rd.exprev)
                rd.keep_history(blk.keep);
        } else if (!last) {
            // A stored or block-sorted block that is not last keeps 512 KiB minus its own length,
            // never less than zero. Its region list is then dropped, so the re-filtered history
            // stays filtered from then on.
            int64_t keep = 0x80000 - static_cast<int64_t>(len);
            rd.keep_history(static_cast<uint32_t>(std::max<int64_t>(keep, 0)));
            rd.mmlist.clear();
        } else {
            // A last non-LZ block starts from an empty history and reads no kept bytes.
            rd.blockstart = 0;
            rd.mmlist.clear();
        }
        rd.buffer.resize(rd.blockstart + len + 1);
        // The history the reader holds is the tail of the writer's view.
        ASSERT_LE(rd.blockstart, view.size());
        ASSERT_TRUE(std::equal(rd.buffer.begin(), rd.buffer.begin() + rd.blockstart,
                               view.end() - rd.blockstart))
            << "history form differs before block " << bi;

        if (blk.method != Method::lz) {
            std::copy(blk.data.begin(), blk.data.end(), rd.buffer.begin() + rd.blockstart);
            view.insert(view.end(), blk.data.begin(), blk.data.end());
        } else {
            // apply_mm_filter reads up to blockstart bytes of history ending here, matching what
            // the reader holds.
            const uint8_t *hist_end = view.data() + view.size();
            std::vector<oxuw::MmSwitch> sw;
            if (blk.random_regions) {
                // Up to 23 switches with distances 0 to 7 at random offsets; repeated offsets give
                // empty regions, which are allowed.
                size_t n = len ? rng() % 24 : 0;
                for (size_t i = 0; i < n; ++i) {
                    oxuw::MmSwitch s;
                    s.offset = static_cast<uint32_t>(rng() % len);
                    s.distance = static_cast<uint8_t>(rng() % 8);
                    sw.push_back(s);
                }
                std::sort(sw.begin(), sw.end(),
                          [](const oxuw::MmSwitch &a, const oxuw::MmSwitch &b) { return a.offset < b.offset; });
                // A distance that would reach before the buffer is turned into a plain stretch,
                // since apply_mm_filter refuses it.
                for (auto &s : sw)
                    if (s.offset + rd.blockstart < s.distance)
                        s.distance = 0;
            } else {
                sw = oxuw::choose_mm_regions(blk.data.data(), len, rd.blockstart);
            }
            Bytes filtered(len);
            oxuw::apply_mm_filter(blk.data.data(), len, hist_end, rd.blockstart, sw, filtered.data());
            // Reader: the LZ data writes the filtered bytes and records the
            // switches at their output positions, then restores.
            rd.mmlist.clear();
            // The reader records each switch at its position in the buffer, the block start plus
            // its offset.
            for (const auto &s : sw)
                rd.mmlist.push_back((rd.blockstart + s.offset) | uint32_t{s.distance} << 24);
            std::copy(filtered.begin(), filtered.end(), rd.buffer.begin() + rd.blockstart);
            rd.reverse_mm(rd.blockstart + len);
            view.insert(view.end(), filtered.begin(), filtered.end());
        }
        ASSERT_TRUE(std::equal(blk.data.begin(), blk.data.end(), rd.buffer.begin() + rd.blockstart))
            << "block " << bi << " not restored";
        // From here on, LZ blocks keep history.
        rd.exprev = true;
    }
}

TEST(MmEncoder, UnitsOfMixedBlocksRestoreExactly)
{
    std::mt19937 rng(5);
    // Small keeps make the reader's re-filtering stop inside regions.
    for (int round = 0; round < 60; ++round) {
        std::vector<UnitBlock> unit;
        size_t nblocks = 1 + rng() % 6;
        for (size_t i = 0; i < nblocks; ++i) {
            UnitBlock b;
            int kind = static_cast<int>(rng() % 5);
            // About three blocks in five are LZ, one stored and one block-sorted; sizes below 300
            // against keeps below 400 put the kept-history cut inside or beyond the history.
            b.method = kind < 3 ? Method::lz : kind == 3 ? Method::stored : Method::bwt;
            b.data = random_bytes(rng, rng() % 300);
            b.keep = static_cast<uint32_t>(rng() % 400);
            b.random_regions = true;
            unit.push_back(b);
        }
        run_unit(unit, rng);
        if (HasFatalFailure())
            return;
    }
}

TEST(MmEncoder, ChosenRegionsOnSoundAcrossBlocks)
{
    std::mt19937 rng(6);
    Bytes sound = audio_like(200000, 0.013);
    std::vector<UnitBlock> unit;
    for (size_t at = 0; at < sound.size(); at += 50000) {
        // Four 50000-byte LZ blocks with a keep of 0x10000. The stored third block keeps
        // everything and drops the regions; the fourth then cuts the history at 150000 - 65536 =
        // 84464.
        UnitBlock b{Method::lz, Bytes(sound.begin() + at, sound.begin() + at + 50000), 0x10000, false};
        unit.push_back(b);
    }
    unit[2].method = Method::stored;
    run_unit(unit, rng);
}

TEST(MmEncoder, RegionAtTheBlockStartReadsHistoryAsHeld)
{
    // History ends with 10 20; a region of distance 2 from the first byte:
    // the bytes 15 25 are carried as 05 05.
    const Bytes history = {0x10, 0x20};
    const Bytes data = {0x15, 0x25};
    Bytes out(2);
    // history.data() + 2 is the end of a 2-byte history; the switch {0, 2} filters from offset 0,
    // so 0x15 - 0x10 = 0x05 and 0x25 - 0x20 = 0x05.
    oxuw::apply_mm_filter(data.data(), 2, history.data() + 2, 2, {{0, 2}}, out.data());
    EXPECT_EQ(out, (Bytes{0x05, 0x05}));
}

TEST(MmEncoder, BadSwitchListsAreRefused)
{
    const Bytes data(100, 1);
    const Bytes history(8, 0);
    Bytes out(100);
    using List = std::vector<oxuw::MmSwitch>;
    // Each list breaks one rule: offsets must not decrease, must lie inside the block, distances
    // must stay below 8, must not reach before the held history, and the count is limited to
    // mm_max_switches.
    const std::vector<std::pair<const char *, List>> cases = {
        {"out of order", {{50, 1}, {10, 1}}},
        {"past the block", {{100, 1}}},
        {"distance 8", {{0, 8}}},
        {"before the buffer", {{1, 4}}},
        {"too many", List(oxuw::mm_max_switches + 1, oxuw::MmSwitch{0, 0})},
    };
    for (const auto &c : cases)
        EXPECT_THROW(oxuw::apply_mm_filter(data.data(), data.size(), history.data() + 2, 2, c.second, out.data()),
                     std::invalid_argument)
            << c.first;
    // The same distance-4 region is fine with enough history, and an empty
    // region before another switch reads nothing.
    EXPECT_NO_THROW(oxuw::apply_mm_filter(data.data(), data.size(), history.data() + 8, 8, {{1, 4}}, out.data()));
    EXPECT_NO_THROW(oxuw::apply_mm_filter(data.data(), data.size(), history.data() + 2, 2, {{0, 7}, {0, 1}},
                                          out.data()));
}

TEST(MmEncoder, RegionChoice)
{
    std::mt19937 rng(7);
    const Bytes text = text_like(rng, 100000);
    // Text and uniform noise get no regions at all.
    EXPECT_TRUE(oxuw::choose_mm_regions(text.data(), text.size(), 0).empty());
    const Bytes noise = random_bytes(rng, 100000);
    EXPECT_TRUE(oxuw::choose_mm_regions(noise.data(), noise.size(), 0).empty());

    // Sound in the middle of text: one region on, one off; with no history
    // the first region may not start before its distance.
    Bytes mixed = audio_like(60000, 0.02);
    // 40960 bytes of text followed by 60000 bytes of sound; the first switch must land exactly
    // where the sound begins.
    mixed.insert(mixed.begin(), text.begin(), text.begin() + 40960);
    auto sw = oxuw::choose_mm_regions(mixed.data(), mixed.size(), 0);
    ASSERT_FALSE(sw.empty());
    EXPECT_EQ(sw.front().offset, 40960u);
    EXPECT_GE(sw.front().distance, 1);
    const Bytes sound = audio_like(20000, 0.02);
    sw = oxuw::choose_mm_regions(sound.data(), sound.size(), 0);
    ASSERT_FALSE(sw.empty());
    // With no history, a region's first byte must lie at least its distance into the block.
    EXPECT_GE(sw.front().offset, sw.front().distance);
    // With 100 bytes of history, the region may start at offset 0.
    EXPECT_EQ(oxuw::choose_mm_regions(sound.data(), sound.size(), 100).front().offset, 0u);
}

// ============================================================================
// Block-sorting blocks
// ============================================================================

// The reader's bit accumulator over a byte string (zero past its end).
struct ModelBits {
    const Bytes &bytes;
    size_t next = 0;
    uint32_t bitbuf = 0;
    int bitpos = 0;

    // Returns the whole accumulator, so callers mask it themselves. A refill only happens when
    // fewer than n bits are held, and then whole bytes are added until more than 24 bits are held,
    // so at most 32.
    uint32_t getbits(int n)
    {
        if (bitpos >= n)
            return bitbuf;
        while (bitpos <= 24) {
            // Past the end, zero bytes are fed in, as the comment on the type says.
            uint32_t b = next < bytes.size() ? bytes[next] : 0;
            ++next;
            // The sum matters after the alignment in model_decode_bwt, which lowers bitpos while
            // bitbuf keeps its higher bits; later bytes land on top of them, and the writer's
            // output must decode correctly under this addition.
            bitbuf += b << bitpos;  // added, not or-ed
            bitpos += 8;
        }
        return bitbuf;
    }
    void drop(int n)
    {
        bitbuf >>= n;
        bitpos -= n;
    }
    uint32_t read(int n)
    {
        // Used with n of at most 20 here, so the mask never shifts by 32.
        uint32_t v = getbits(n) & ((1u << n) - 1);
        drop(n);
        return v;
    }
};

// Marks an empty table or tree slot; it lies below every negated symbol or node index possible
// with the 21- and 258-symbol alphabets used here.
constexpr int32_t empty_mark = -288;

// Canonical code words, bit-reversed, and a direct table plus tree.
struct HuffDecoder {
    int width = 0;
    std::vector<uint8_t> lengths;
    // A table slot holds a symbol (zero or above), the negated index of a tree node for longer
    // codes, or empty_mark.
    std::vector<int32_t> table;
    // tree[node][bit] holds a child node index (above zero), a negated symbol, or empty_mark; node
    // 0 is never used, so 0 means symbol 0.
    std::vector<std::array<int32_t, 2>> tree;
    bool broken = false;  // the lengths could not be built into a decoder

    void fail(const char *why)
    {
        ADD_FAILURE() << why;
        broken = true;
    }

    HuffDecoder(const uint8_t *len, int count, int w) : width(w), lengths(len, len + count)
    {
        const std::vector<uint32_t> words = testsupport::canonical_words(len, static_cast<size_t>(count));
        table.assign(size_t{1} << w, empty_mark);
        tree.assign(count, {empty_mark, empty_mark});
        int next_node = 1;
        for (int s = 0; s < count; ++s) {
            int l = lengths[s];
            if (l == 0)
                continue;
            uint32_t c = words[s];
            if (l <= w) {
                // A code of length l fills every slot whose low l bits equal its word, one slot
                // every 2^l.
                for (uint32_t i = c; i < (1u << w); i += 1u << l)
                    table[i] = s;
                continue;
            }
            // d is the number of bits beyond the table; for width 9 and length 11, d = 2, so there
            // is one node for the first extra bit and the leaf hangs off the second.
            int d = l - w;
            uint32_t rem = c >> w;
            int32_t &root = table[c & ((1u << w) - 1)];
            int node;
            int passed = 0;
            if (root == empty_mark) {
                if (next_node >= count)
                    { fail("out of nodes"); return; }
                node = next_node++;
                root = -node;
            } else {
                node = -root;
                // Follows the nodes that earlier, longer codes have already built along this
                // code's bits.
                while (tree[node][rem & 1] >= 0) {
                    node = tree[node][rem & 1];
                    rem >>= 1;
                    ++passed;
                }
            }
            // If the existing path already uses d or more bits, this code would be a prefix of, or
            // share a path with, another code.
            if (passed >= d)
                { fail("lengths are not a prefix code"); return; }
            // Creates the missing nodes for all extra bits but the last; the leaf goes on the last
            // one.
            while (passed < d - 1) {
                if (next_node >= count)
                    { fail("out of nodes"); return; }
                tree[node][rem & 1] = next_node;
                node = next_node++;
                rem >>= 1;
                ++passed;
            }
            tree[node][rem & 1] = -s;
        }
    }

    // A symbol, or -1 at an empty mark.
    int decode(ModelBits &in) const
    {
        int32_t e = table[in.getbits(width) & ((1u << width) - 1)];
        if (e == empty_mark)
            return -1;
        if (e < 0) {
            // The bits above the table width steer the tree walk, so codes longer than 16 bits
            // cannot be decoded.
            uint32_t bits = in.getbits(16) >> width;
            int32_t node = -e;
            for (;;) {
                int32_t next = tree[node][bits & 1];
                bits >>= 1;
                if (next > 0) {
                    node = next;
                    continue;
                }
                if (next == empty_mark)
                    return -1;
                e = -next;
                break;
            }
        }
        // Only the symbol's own length is consumed, whether it came from the table or from the
        // tree.
        in.drop(lengths[e]);
        return e;
    }
};

// One code-length set of one row; false when damaged.
bool model_load_lengths(ModelBits &in, uint8_t *out, int n)
{
    std::array<uint8_t, 21> plen{};
    int index = 0, step = 1;
    while (index <= 20) {
        // Values 0 and 1 skip zero-length entries in growing steps: 0 skips step and 1 skips twice
        // step, with step doubling after each skip. So 0 then 1 skips 1 + 4 = 5 entries. Values 2
        // to 17 set a length of 1 to 16.
        uint32_t v = in.read(5);
        if (v <= 1) {
            index += step << v;
            step *= 2;
        } else if (v <= 17) {
            plen[index++] = static_cast<uint8_t>(v - 1);
            step = 1;
        } else {
            // A value above 17 is damage.
            return false;
        }
    }
    // The 21 pre-code lengths are decoded with a 6-bit table.
    HuffDecoder pre(plen.data(), 21, 6);
    if (pre.broken)
        return false;
    int pos = 0, last = 0, zmul = 1, rmul = 1;
    while (pos < n) {
        int s = pre.decode(in);
        if (s < 0)
            return false;
        if (s <= 16) {
            // Symbols 0 to 16 add to the previous length modulo 17: last 15 plus symbol 4 gives 2.
            last = last + s > 16 ? last + s - 17 : last + s;
            out[pos++] = static_cast<uint8_t>(last);
            zmul = rmul = 1;
        } else if (s <= 18) {
            // Symbols 17 and 18 are zero-run digits worth 1 and 2, doubling with each further
            // digit, so 18 then 17 gives 2 + 2 = 4 zeros; runs are clipped at n.
            for (int k = zmul << (s - 17); k > 0 && pos < n; --k)
                out[pos++] = 0;
            zmul *= 2;
            rmul = 1;
        } else {
            // Symbols 19 and 20 repeat the last length in the same digit scheme; a length or the
            // other kind of run restarts both multipliers.
            for (int k = rmul << (s - 19); k > 0 && pos < n; --k)
                out[pos++] = static_cast<uint8_t>(last);
            rmul *= 2;
            zmul = 1;
        }
    }
    return true;
}

struct ModelBlock {
    bool ok = false;
    Bytes data;
    // Every symbol decoded, kept so tests can compare the exact symbol stream.
    std::vector<int> symbols;
    // The accumulator's bit count just before alignment: whole bytes already fetched and the
    // fraction of a byte.
    int bitpos_before_alignment = 0;
};

// Reads a method-2 block from its header's first byte and decodes it.
ModelBlock model_decode_bwt(const Bytes &bytes, size_t header_byte)
{
    ModelBlock r;
    // Starting from the header's byte puts the accumulator at the header's first bit.
    Bytes tail(bytes.begin() + static_cast<ptrdiff_t>(header_byte), bytes.end());
    ModelBits in{tail};
    if (in.read(4) != 2)
        return r;
    // After the method 2, one bit, a 20-bit length and another 20-bit field are read past; only
    // the length is used.
    in.read(1);
    const uint32_t len = in.read(20);
    in.read(20);
    // bias is added to every output byte modulo 256.
    const uint8_t bias = static_cast<uint8_t>(in.read(8));
    const int ntables = static_cast<int>(in.read(3));
    if (ntables == 0 || ntables > 6)
        return r;
    std::vector<HuffDecoder> tables;
    for (int t = 0; t < ntables; ++t) {
        std::array<uint8_t, 258> lens{};
        if (!model_load_lengths(in, lens.data(), 258))
            return r;
        tables.emplace_back(lens.data(), 258, 9);
        if (tables.back().broken)
            return r;
    }
    r.bitpos_before_alignment = in.bitpos;
    in.bitpos &= ~7;  // the accumulator keeps its bits

    std::array<uint8_t, 256> list;
    std::iota(list.begin(), list.end(), 0);
    std::array<uint8_t, 6> sel_list = {0, 1, 2, 3, 4, 5};
    std::array<int32_t, 257> counts{};
    // The last column of the sorted rotations, len bytes plus the sentinel's slot.
    Bytes t(len + 1, 0);
    uint32_t pos = 0, end = len + 1, sentinel = 0, mul = 1;
    // Starting at 50 forces a selector before the first symbol, and a new one every 50 symbols
    // after that.
    int group = 50;
    const HuffDecoder *table = nullptr;
    while (pos < end) {
        if (group == 50) {
            uint32_t bits = in.getbits(ntables);
            int k = 0;
            // A selector is a unary number: the count of one bits before a zero, at most ntables -
            // 1. With three tables, bits 0 1 1 give k = 2, and the table at position 2 then moves
            // to the front.
            while (k < ntables && ((bits >> k) & 1))
                ++k;
            if (k >= ntables)
                return r;
            in.drop(k + 1);
            uint8_t chosen = sel_list[k];
            std::rotate(sel_list.begin(), sel_list.begin() + k, sel_list.begin() + k + 1);
            table = &tables[chosen];
            group = 0;
            continue;
        }
        ++group;
        int s = table->decode(in);
        if (s < 0)
            return r;
        r.symbols.push_back(s);
        // Symbols 0 and 1 are run digits worth mul and twice mul of the front byte, so two 0s give
        // 1 + 2 = 3 copies, clipped at the block's end.
        if (s <= 1) {
            uint32_t count = std::min(mul << s, end - pos);
            counts[list[0] + 1] += static_cast<int32_t>(count);
            std::fill(t.begin() + pos, t.begin() + pos + count, list[0]);
            pos += count;
            mul *= 2;
        } else if (s <= 256) {
            // Symbols 2 to 256 pick position s - 1 of the move-to-front list and move that byte to
            // the front. For "ab", 99 picks 'b' at position 98, 257 places the sentinel, and 99
            // then picks 'a', which has moved to position 98.
            uint8_t b = list[s - 1];
            std::rotate(list.begin(), list.begin() + (s - 1), list.begin() + s);
            t[pos++] = b;
            ++counts[b + 1];
            mul = 1;
        } else {
            // The sentinel takes a slot but is neither stored nor counted.
            sentinel = pos++;
            mul = 1;
        }
    }
    // After the prefix sum, counts[b] is 1 plus the number of bytes below b: the row where b first
    // appears, with row 0 reserved for the sentinel.
    counts[0] = 1;
    for (int b = 1; b < 256; ++b)
        counts[b] += counts[b - 1];
    std::vector<uint32_t> link(len + 1, 0);
    for (uint32_t l = 0; l <= len; ++l) {
        if (l == sentinel)
            continue;
        // Each link packs the byte in its top 8 bits and its row in the low 24 bits, which the
        // 20-bit length field keeps in range.
        link[l] = uint32_t{t[l]} << 24 | static_cast<uint32_t>(counts[t[l]]++);
    }
    r.data.resize(len);
    uint32_t row = 0;
    // Starting from the sentinel's row 0, the walk yields bytes from last to first. For "ab", with
    // column b $ a, row 0 gives 'b' and then row 2 gives 'a'.
    for (uint32_t p = len; p-- > 0;) {
        row = link[row & 0xFFFFFF];
        r.data[p] = static_cast<uint8_t>((row >> 24) + bias);
    }
    r.ok = true;
    return r;
}

// A method-2 block after `lead` unrelated bytes: header, then payload.
oxuw::BitWriter bwt_block(const Bytes &data, const oxuw::BwtOptions &opt, size_t lead, size_t &header_byte)
{
    oxuw::BitWriter out;
    // Filler bytes before the header, so the block starts at various byte offsets.
    for (size_t i = 0; i < lead; ++i)
        out.put(0xA5, 8);
    header_byte = out.byte_count();
    // Writes the header fields model_decode_bwt reads: method 2, one bit, the length and a zero
    // field, 45 bits in all.
    out.put(2, 4);
    out.put(1, 1);
    out.put(static_cast<uint32_t>(data.size()), 20);
    out.put(0, 20);
    oxuw::encode_bwt_block(out, data.data(), data.size(), opt);
    return out;
}

TEST(BwtEncoder, SuffixArrayMatchesPlainSorting)
{
    auto check = [](const Bytes &s) {
        std::vector<int32_t> sa;
        // The array has n + 1 entries, and the empty suffix at n sorts first.
        oxuw::build_suffix_array(s.data(), s.size(), sa);
        std::vector<int32_t> want(s.size() + 1);
        std::iota(want.begin(), want.end(), 0);
        std::sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
            // The reference order is a plain lexicographic sort of all suffixes, including the
            // empty one.
            return std::lexicographical_compare(s.begin() + a, s.end(), s.begin() + b, s.end());
        });
        ASSERT_EQ(sa, want) << "input of " << s.size() << " bytes";
    };
    // Every string over two letters up to 10 bytes: all the LMS patterns.
    for (size_t n = 0; n <= 10; ++n)
        for (uint32_t bits = 0; bits < (1u << n); ++bits) {
            Bytes s;
            for (size_t i = 0; i < n; ++i)
                s.push_back(static_cast<uint8_t>('a' + ((bits >> i) & 1)));
            check(s);
            if (HasFatalFailure())
                return;
        }
    std::mt19937 rng(8);
    for (int alphabet : {2, 3, 4, 256})
        for (int round = 0; round < 10; ++round)
            check(random_bytes(rng, 1 + rng() % 3000, alphabet));
    Bytes periodic;
    for (int i = 0; i < 2000; ++i)
        periodic.push_back(static_cast<uint8_t>("abcab"[i % 5]));
    check(periodic);
    check(Bytes(3000, 0xFF));
    check(Bytes(3000, 0x00));
}

TEST(BwtEncoder, SymbolsOfTheSmallestBlocks)
{
    struct Case {
        const char *text;
        std::vector<int> symbols;
    } cases[] = {
        {"ab", {99, 257, 99}},
        {"aaaa", {98, 0, 0, 257}},
        {"", {257}},
    };
    for (const Case &c : cases) {
        Bytes data(c.text, c.text + std::string(c.text).size());
        size_t hb = 0;
        oxuw::BitWriter out = bwt_block(data, oxuw::BwtOptions(), 0, hb);
        ModelBlock m = model_decode_bwt(out.bytes(), hb);
        ASSERT_TRUE(m.ok) << c.text;
        EXPECT_EQ(m.symbols, c.symbols) << c.text;
        EXPECT_EQ(m.data, data) << c.text;
    }
}

TEST(BwtEncoder, BlocksDecodeThroughTheReaderModel)
{
    std::mt19937 rng(9);
    Bytes all_bytes;
    for (int r = 0; r < 3; ++r)
        for (int b = 0; b < 256; ++b)
            all_bytes.push_back(static_cast<uint8_t>(b));
    Bytes runs(200000, 0);
    runs.push_back(1);
    runs.insert(runs.end(), 70000, 0xFF);
    Bytes periodic;
    for (int i = 0; i < 300000; ++i)
        periodic.push_back(static_cast<uint8_t>("period7"[i % 7]));
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"one byte", {0x42}},
        {"banana", {'b', 'a', 'n', 'a', 'n', 'a'}},
        {"all bytes", all_bytes},
        {"text", text_like(rng, 150000)},
        {"noise", random_bytes(rng, 20000)},
        {"two letters", random_bytes(rng, 30000, 2)},
        {"runs", runs},
        {"periodic", periodic},
        {"sound", audio_like(40000, 0.05)},
    };
    for (const Case &c : cases) {
        for (uint8_t bias : {0, 1, 0xFF}) {
            oxuw::BwtOptions opt;
            opt.bias = bias;
            size_t hb = 0;
            // Bias 0, 1 and 0xFF paired with 0, 1 and 3 filler bytes.
            oxuw::BitWriter out = bwt_block(c.data, opt, bias % 4, hb);
            ModelBlock m = model_decode_bwt(out.bytes(), hb);
            ASSERT_TRUE(m.ok) << c.name << " bias " << int(bias);
            ASSERT_EQ(m.data, c.data) << c.name << " bias " << int(bias);
        }
    }
}

TEST(BwtEncoder, EveryTableCountAndAlignment)
{
    // Many small blocks at every header offset, with every table limit: the
    // tables end at every bit position, and the reader has fetched zero to
    // three whole bytes beyond them when it aligns.
    std::mt19937 rng(10);
    std::set<int> leads, fractions;
    for (int round = 0; round < 240; ++round) {
        Bytes data = rng() % 2 ? text_like(rng, rng() % 6000) : random_bytes(rng, rng() % 3000, 1 + rng() % 40);
        oxuw::BwtOptions opt;
        opt.max_tables = 1 + round % 6;
        opt.bias = static_cast<uint8_t>(rng());
        size_t hb = 0;
        oxuw::BitWriter out = bwt_block(data, opt, round % 5, hb);
        ModelBlock m = model_decode_bwt(out.bytes(), hb);
        ASSERT_TRUE(m.ok) << "round " << round;
        ASSERT_EQ(m.data, data) << "round " << round;
        // The two sets record how many whole bytes and which fraction of a byte the accumulator
        // held at alignment.
        leads.insert(m.bitpos_before_alignment / 8);
        fractions.insert(m.bitpos_before_alignment % 8);
    }
    EXPECT_GE(leads.size(), 3u);
    EXPECT_EQ(fractions.size(), 8u);
}

TEST(BwtEncoder, LargestBlockOfRepetitiveDataAndSizes)
{
    // The longest block the length field allows, of a short period: the
    // suffix sort must not degrade, and the result must be tiny.
    Bytes data(oxuw::bwt_max_block);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>("abcabd"[i % 6]);
    size_t hb = 0;
    oxuw::BitWriter out = bwt_block(data, oxuw::BwtOptions(), 0, hb);
    // Under 2000 bytes for a block of bwt_max_block bytes of period 6.
    EXPECT_LT(out.byte_count(), 2000u);
    ModelBlock m = model_decode_bwt(out.bytes(), hb);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.data, data);

    // Noise grows only by its tables and selectors.
    std::mt19937 rng(11);
    Bytes noise = random_bytes(rng, 100000);
    out = bwt_block(noise, oxuw::BwtOptions(), 0, hb);
    // At most 1% plus 1000 bytes of overhead on 100000 bytes of noise.
    EXPECT_LT(out.byte_count(), noise.size() + noise.size() / 100 + 1000);
}

TEST(BwtEncoder, RefusesABadStart)
{
    oxuw::BitWriter out;
    out.put(0, 44);
    const uint8_t byte = 0;
    // After 44 bits the encoder refuses to start; after 45, as bwt_block leaves it, it only
    // refuses the block that is one byte too long.
    EXPECT_THROW(oxuw::encode_bwt_block(out, &byte, 1), std::invalid_argument);
    oxuw::BitWriter ok;
    ok.put(0, 45);
    Bytes big(oxuw::bwt_max_block + 1);
    EXPECT_THROW(oxuw::encode_bwt_block(ok, big.data(), big.size()), std::invalid_argument);
}

}  // namespace
