// SPDX-License-Identifier: MIT
// Block-sorting decoder: blocks written bit by bit (tables, selectors,
// symbols; the writer is in support/decoder_fixture) and decoded; round
// trips through a forward transform written from the format's rule; the
// byte-alignment step and damaged blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "decode/bwt.h"
#include "oxuw/bitwriter.h"
#include "support/decoder_fixture.h"

using namespace oxu;

namespace {

using namespace testsupport::blocksort;
using testsupport::reverse_bits;
using Bytes = std::vector<uint8_t>;

class BwtTest : public testsupport::ArchiveStreamTest {
protected:
    Bytes encode(const BlockSpec &spec, Written *info = nullptr)
    {
        oxuw::BitWriter w;
        FillSim sim;
        Written wr = put_payload(w, sim, spec);
        if (info)
            *info = wr;
        return w.bytes();
    }

    // Decodes the stream as a block of len bytes into `out` (len + 1
    // bytes, preset to 0x55).
    int decode(const Bytes &stream, int len, Bytes &out)
    {
        open_stream(stream);
        out.assign(static_cast<size_t>(len) + 1, 0x55);
        return expand_bwt(br(), out.data(), len);
    }

    // Decodes and returns the block's len bytes; fails the test on an error.
    Bytes decode_ok(const Bytes &stream, int len)
    {
        Bytes out;
        EXPECT_EQ(decode(stream, len, out), 0);
        out.resize(static_cast<size_t>(len));
        return out;
    }
};

Bytes str(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

TEST_F(BwtTest, SmallBlocksFromTheirSymbols)
{
    struct Case {
        const char *name;
        std::vector<int> symbols;
        uint8_t bias;
        Bytes expected;
    };
    const Case cases[] = {
        {"ab", {99, 257, 99}, 0, str("ab")},
        {"ab bias 1", {99, 257, 99}, 1, str("bc")},
        {"aaaa", {98, 0, 0, 257}, 0, str("aaaa")},
        {"aaaa bias 1", {98, 0, 0, 257}, 1, str("bbbb")},
        {"FF FF bias 1", {256, 0, 257}, 1, {0x00, 0x00}},
        {"aab, last run clipped", {99, 257, 99, 1}, 0, str("aab")},
    };
    for (const Case &c : cases) {
        for (int variant : {-1, 0, 3}) {
            BlockSpec spec;
            spec.bias = c.bias;
            spec.tables = {variant < 0 ? flat_lengths() : mixed_lengths(variant)};
            spec.symbols = c.symbols;
            EXPECT_EQ(decode_ok(encode(spec), static_cast<int>(c.expected.size())), c.expected)
                << c.name << " variant " << variant;
        }
    }
}

TEST_F(BwtTest, EmptyBlockIsTheSentinelAlone)
{
    BlockSpec spec;
    spec.tables = {flat_lengths()};
    spec.symbols = {257};
    Bytes out;
    EXPECT_EQ(decode(encode(spec), 0, out), 0);
    EXPECT_EQ(out[0], 0) << "the sentinel's position holds 0";
}

TEST_F(BwtTest, RoundTripsWithSeveralTablesAndSelectors)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const int ntables = 1 + round % 6;
        const size_t size = rng() % 700;
        Bytes original(size);
        const int kind = round % 4;
        for (auto &b : original) {
            if (kind == 0)
                b = static_cast<uint8_t>(rng());
            else if (kind == 1)
                b = static_cast<uint8_t>('a' + rng() % 3);
            else if (kind == 2)
                b = static_cast<uint8_t>(rng() % 16 == 0 ? rng() : 0xFF);
            else
                b = 0x42;
        }
        const uint8_t bias = static_cast<uint8_t>(round % 3 == 0 ? 0 : rng());
        Bytes stored(size);
        for (size_t i = 0; i < size; ++i)
            stored[i] = static_cast<uint8_t>(original[i] - bias);

        BlockSpec spec;
        spec.bias = bias;
        for (int t = 0; t < ntables; ++t)
            spec.tables.push_back(t == 0 ? flat_lengths() : mixed_lengths(t + round));
        spec.symbols = forward_symbols(stored);
        for (size_t g = 0; g * 50 < spec.symbols.size(); ++g)
            spec.group_tables.push_back(static_cast<int>(rng() % ntables));
        ASSERT_EQ(decode_ok(encode(spec), static_cast<int>(size)), original)
            << "round " << round << " tables " << ntables << " size " << size;
    }
}

TEST_F(BwtTest, RunDoublingAcrossALargeBlock)
{
    // One byte repeated: len copies of the front byte 0x00 as one run of
    // about 20 digits, then the sentinel.
    const int len = 1000000;
    BlockSpec spec;
    spec.tables = {flat_lengths()};
    for (int r = len; r > 0;) {
        if (r & 1) {
            spec.symbols.push_back(0);
            r = (r - 1) / 2;
        } else {
            spec.symbols.push_back(1);
            r = (r - 2) / 2;
        }
    }
    spec.symbols.push_back(257);
    spec.bias = 7;
    EXPECT_EQ(decode_ok(encode(spec), len), Bytes(len, 7));
}

TEST_F(BwtTest, ClippedRunEndsTheBlockWithoutAnotherSelector)
{
    // A block of exactly 50 symbols whose last one is a run digit made too
    // large: the run stops at the end and no 51st-symbol selector is read
    // (the stream goes on with 1 bits, which as a selector would be -3).
    std::mt19937 rng(7);
    for (int attempt = 0; attempt < 100000; ++attempt) {
        Bytes block(40 + rng() % 30);
        for (auto &b : block)
            b = static_cast<uint8_t>('a' + rng() % 3);
        std::vector<int> symbols = forward_symbols(block);
        if (symbols.size() != 50 || symbols.back() != 0)
            continue;
        symbols.back() = 1;
        BlockSpec spec;
        spec.tables = {flat_lengths()};
        spec.symbols = symbols;
        spec.trailing_ones = true;
        EXPECT_EQ(decode_ok(encode(spec), static_cast<int>(block.size())), block);
        return;
    }
    FAIL() << "no suitable block found";
}

TEST_F(BwtTest, DamagedBlocksAreRefused)
{
    auto with = [](int count_field, std::vector<std::pair<uint32_t, int>> raw,
                   std::vector<std::vector<uint8_t>> tables) {
        BlockSpec spec;
        spec.table_count_field = count_field;
        spec.tables = std::move(tables);
        spec.raw_groups = std::move(raw);
        return spec;
    };
    // tree_table: 9-bit codes for 0..255, 16-bit ones for
    // 256 and 257 (prefix 100000000 then 0000000 / 0000001); other long
    // patterns are empty.
    std::vector<uint8_t> tree_table(258, 9);
    tree_table[256] = tree_table[257] = 16;
    struct Case {
        const char *name;
        BlockSpec spec;
    };
    const Case cases[] = {
        {"table count 0", with(0, {{0, 1}}, {})},
        {"selector 1 with one table", with(-1, {{1, 1}}, {flat_lengths()})},
        {"selector 111 with three tables",
         with(-1, {{7, 3}}, {flat_lengths(), flat_lengths(), flat_lengths()})},
        {"empty table entry", with(-1, {{0, 1}, {0x1FF, 9}}, {flat_lengths()})},
        {"empty tree entry", with(-1, {{0, 1}, {reverse_bits(0x807F, 16), 16}}, {tree_table})},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(decode(encode(c.spec), 10, out), err::damaged) << c.name;
    }
    // Seven well-formed tables and a well-formed group: the count alone is
    // refused.
    BlockSpec seven;
    seven.tables.assign(7, flat_lengths());
    seven.symbols = {99, 257, 99};
    Bytes out7;
    EXPECT_EQ(decode(encode(seven), 2, out7), err::damaged);
    // The tree path itself decodes: 0x8001 is symbol 257, the sentinel.
    BlockSpec ok = with(-1, {{0, 1}, {reverse_bits(0x8001, 16), 16}}, {tree_table});
    Bytes out;
    EXPECT_EQ(decode(encode(ok), 0, out), 0);
}

TEST_F(BwtTest, AlignmentKeepsTheBitsAboveTheCountAndAddsOntoThem)
{
    // One table with a zero stretch whose coding can be varied, so that the
    // reader holds 13 or 16 bits when the tables end.
    std::vector<uint8_t> table(258, 0);
    for (int s = 0; s < 100; ++s)
        table[s] = 8;
    table[256] = table[257] = 8;
    bool seen13 = false, seen16 = false;
    for (int singles = 0; singles <= 156; ++singles) {
        BlockSpec spec;
        spec.tables = {table};
        spec.zero_singles = singles;
        spec.symbols = {99, 257, 99};
        Written info;
        Bytes stream = encode(spec, &info);
        if (info.held == 16 && !seen16) {
            // A whole count of bytes: nothing moves.
            EXPECT_EQ(decode_ok(stream, 2), str("ab")) << "singles " << singles;
            seen16 = true;
        }
        if (info.held == 13 && !seen13) {
            EXPECT_EQ(decode_ok(stream, 2), str("ab")) << "singles " << singles;
            // The 5 bits left above the count are the top bits of the byte
            // before fill_end_bit; the next refill adds the next byte onto
            // them.  Move part of that byte's value into those bits: an
            // addition gives the same accumulator, discarding or or-ing them
            // would not.
            const size_t f = info.fill_end_bit / 8;
            ASSERT_LT(f, stream.size());
            int moved = 0;
            for (int l = 1; l < 32 && l <= stream[f]; ++l)
                if (((stream[f] - l) & l) != 0) {
                    moved = l;
                    break;
                }
            if (moved == 0)
                continue;
            Bytes shifted = stream;
            shifted[f - 1] = static_cast<uint8_t>(shifted[f - 1] | (moved << 3));
            shifted[f] = static_cast<uint8_t>(shifted[f] - moved);
            EXPECT_EQ(decode_ok(shifted, 2), str("ab")) << "singles " << singles;
            seen13 = true;
        }
    }
    EXPECT_TRUE(seen13);
    EXPECT_TRUE(seen16);
}

TEST_F(BwtTest, DamagedSentinelsStayInsideTheBlock)
{
    // No sentinel symbol: the walk stays at position 0, whose link is 0.
    BlockSpec none;
    none.tables = {flat_lengths()};
    none.symbols = {98, 0, 1};  // 'a', then runs of 1 and 4 filling all 6 positions
    none.bias = 3;
    EXPECT_EQ(decode_ok(encode(none), 5), Bytes(5, 3));

    // Two sentinel symbols: the earlier position holds 0 and takes part as
    // a byte (row 1 here), the later one is the sentinel.
    BlockSpec two;
    two.tables = {flat_lengths()};
    two.symbols = {257, 257, 98};
    Bytes out;
    ASSERT_EQ(decode(encode(two), 2, out), 0);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x00);
}

// The decoder's rule on a sequence of symbols, written plainly: the list
// of bytes moved to the front, runs of the front byte in doubling digits
// clipped at the end, sentinel positions holding 0 (the last of them is the
// sentinel), then the inverse transform one step at a time over links built
// as the rule says.  Symbols left over once the block is full are ignored.
Bytes reference_block(const std::vector<int> &symbols, int len, uint8_t bias)
{
    const size_t end = static_cast<size_t>(len) + 1;
    std::vector<uint8_t> list(256);
    for (int i = 0; i < 256; ++i)
        list[i] = static_cast<uint8_t>(i);
    Bytes at;
    std::vector<uint32_t> first_row(257, 0);
    size_t sentinel = 0;
    uint64_t multiplier = 1;
    for (int symbol : symbols) {
        if (at.size() >= end)
            break;
        if (symbol <= 1) {
            const size_t count = std::min<uint64_t>(multiplier << symbol, end - at.size());
            at.insert(at.end(), count, list[0]);
            first_row[list[0] + 1] += static_cast<uint32_t>(count);
            multiplier <<= 1;
        } else if (symbol < 257) {
            const uint8_t b = list[symbol - 1];
            list.erase(list.begin() + (symbol - 1));
            list.insert(list.begin(), b);
            at.push_back(b);
            ++first_row[b + 1];
            multiplier = 1;
        } else {
            sentinel = at.size();
            at.push_back(0);
            multiplier = 1;
        }
    }
    first_row[0] = 1;
    for (int b = 1; b < 256; ++b)
        first_row[b] += first_row[b - 1];
    // One spare link past the end, as the decoder keeps: a block without a
    // sentinel can lead there.
    std::vector<uint8_t> link_byte(end + 1, 0);
    std::vector<uint32_t> link_row(end + 1, 0);
    for (size_t l = 0; l < end; ++l) {
        if (l == sentinel)
            continue;
        link_byte[l] = at[l];
        link_row[l] = first_row[at[l]]++;
    }
    Bytes out(static_cast<size_t>(len));
    uint32_t r = 0;
    for (size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<uint8_t>(link_byte[r] + bias);
        r = link_row[r];
    }
    return out;
}

TEST_F(BwtTest, AnySymbolsDecodeAsTheOneStepWalk)
{
    // Random symbols, not the output of a forward transform: positions
    // that sort nowhere, rows shared by several positions, blocks without
    // a sentinel symbol or with several, blocks just below and at a million
    // rows.  Each must come out as the plain rule gives it.
    struct Case {
        const char *name;
        int len;
        int sentinels;   // sentinel symbols placed among the others
        bool at_start;   // the first of them as the block's first symbol
        int alphabet;    // list positions drawn from 1 .. alphabet
    };
    const Case cases[] = {
        {"empty, no sentinel", 0, 0, false, 4},
        {"one byte", 1, 1, false, 4},
        {"two bytes, no sentinel", 2, 0, false, 4},
        {"odd length", 333, 1, false, 8},
        {"even length", 334, 1, false, 8},
        {"sentinel first", 500, 1, true, 255},
        {"no sentinel", 777, 0, false, 30},
        {"two sentinels", 778, 2, false, 30},
        {"three sentinels, one first", 1001, 3, true, 255},
        {"wide alphabet", 5000, 1, false, 255},
        {"largest block of the short rows", (1 << 20) - 2, 1, false, 40},
        {"no sentinel at that size", (1 << 20) - 2, 0, false, 40},
        {"first block of the long rows", (1 << 20) - 1, 1, false, 40},
    };
    std::mt19937 rng(4242);
    for (const Case &c : cases) {
        // Small blocks in many draws: a walk over damaged links falls into
        // a short loop, and a fault shows only where that loop passes.
        for (int draw = 0; draw < (c.len < 10000 ? 200 : 1); ++draw) {
            const size_t end = static_cast<size_t>(c.len) + 1;
            std::vector<size_t> sentinel_at;
            for (int k = 0; k < c.sentinels; ++k)
                sentinel_at.push_back(k == 0 && c.at_start ? 0 : rng() % end);
            std::vector<int> symbols;
            size_t filled = 0;
            uint64_t multiplier = 1;
            while (filled < end) {
                int symbol;
                const auto sentinel = std::find_if(sentinel_at.begin(), sentinel_at.end(),
                                                   [&](size_t at) { return at <= filled; });
                if (sentinel != sentinel_at.end()) {
                    sentinel_at.erase(sentinel);
                    symbol = 257;
                } else if (rng() % 3 == 0) {
                    symbol = static_cast<int>(rng() % 2);
                } else {
                    symbol = 2 + static_cast<int>(rng() % static_cast<uint32_t>(c.alphabet));
                }
                if (symbol <= 1) {
                    filled += std::min<uint64_t>(multiplier << symbol, end - filled);
                    multiplier <<= 1;
                } else {
                    ++filled;
                    multiplier = 1;
                }
                symbols.push_back(symbol);
            }
            BlockSpec spec;
            spec.tables = {flat_lengths()};
            spec.symbols = symbols;
            spec.bias = static_cast<uint8_t>(rng());
            Bytes out;
            ASSERT_EQ(decode(encode(spec), c.len, out), 0) << c.name;
            out.resize(static_cast<size_t>(c.len));
            ASSERT_EQ(out, reference_block(symbols, c.len, spec.bias))
                << c.name << ", draw " << draw;
        }
    }
}

TEST_F(BwtTest, TruncatedStreamEnds)
{
    // A large block cut short within its tables: the reader feeds the last
    // bytes of the file again and again; the decoder must still stop.
    BlockSpec spec;
    spec.tables = {mixed_lengths(2), flat_lengths()};
    spec.symbols = forward_symbols(str("abracadabra"));
    Bytes stream = encode(spec);
    stream.resize(stream.size() / 2);
    Bytes out;
    const int result = decode(stream, 1000000, out);
    EXPECT_TRUE(result == 0 || result == err::damaged) << result;
}

}  // namespace
