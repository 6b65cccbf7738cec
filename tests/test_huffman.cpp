// SPDX-License-Identifier: MIT
// Canonical codes and the direct table / node-pair tree built from them,
// including lengths that are not a prefix code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/huffman.h"
#include "support/decoder_fixture.h"

using namespace oxu;

namespace {

constexpr int32_t E = huff_empty;

// A fixture for the whole suite: one of its tests decodes through the bit reader.
using MakeDecodeTables = testsupport::ArchiveStreamTest;

struct Tables {
    std::vector<int32_t> table;
    std::vector<std::array<int32_t, 2>> tree;
    int result = 0;
};

Tables build(const std::vector<uint8_t> &lengths, const std::vector<uint32_t> &codes, int w)
{
    Tables t;
    t.table.assign(size_t{1} << w, 0x12345);
    t.tree.assign(lengths.size(), {0x12345, 0x12345});
    t.result = make_decode_tables(t.table.data(),
                                  reinterpret_cast<int32_t(*)[2]>(t.tree.data()), codes.data(),
                                  lengths.data(), w, static_cast<int>(lengths.size()));
    return t;
}

std::vector<uint32_t> canonical(const std::vector<uint8_t> &lengths)
{
    std::vector<uint32_t> codes(lengths.size(), 0xDEADBEEF);
    make_codes(codes.data(), lengths.data(), static_cast<unsigned>(lengths.size()));
    return codes;
}

TEST(MakeCodes, AssignsCanonicalCodesBitReversed)
{
    // Codes 10, 0, 110, 111 (first bit first).
    EXPECT_EQ(canonical({2, 1, 3, 3}), (std::vector<uint32_t>{1, 0, 3, 7}));
}

TEST(MakeCodes, SymbolsWithoutLengthGetNoWord)
{
    const auto codes = canonical({0, 2, 0, 2, 2, 2, 0});
    EXPECT_EQ(codes[0], 0xDEADBEEFu);
    EXPECT_EQ(codes[2], 0xDEADBEEFu);
    EXPECT_EQ(codes[6], 0xDEADBEEFu);
    EXPECT_EQ(codes[1], 0u);  // 00
    EXPECT_EQ(codes[3], 2u);  // 01
    EXPECT_EQ(codes[4], 1u);  // 10
    EXPECT_EQ(codes[5], 3u);  // 11
}

TEST(MakeCodes, SixteenBitCodes)
{
    // One code of each length 1..15 and two of 16: the last is sixteen 1s.
    std::vector<uint8_t> lengths;
    for (int l = 1; l <= 16; ++l)
        lengths.push_back(static_cast<uint8_t>(l));
    lengths.push_back(16);
    const auto codes = canonical(lengths);
    EXPECT_EQ(codes[0], 0u);
    EXPECT_EQ(codes[1], 1u);       // 10
    EXPECT_EQ(codes[15], 0x7FFFu); // fifteen 1s then 0, reversed
    EXPECT_EQ(codes[16], 0xFFFFu);
}

TEST_F(MakeDecodeTables, TableAndTreeOfSmallExample)
{
    const std::vector<uint8_t> lengths{1, 2, 3, 3};
    const Tables t = build(lengths, canonical(lengths), 2);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.table, (std::vector<int32_t>{0, 1, 0, -1}));
    EXPECT_EQ(t.tree[0], (std::array<int32_t, 2>{E, E}));  // node 0 is never taken
    EXPECT_EQ(t.tree[1], (std::array<int32_t, 2>{-2, -3}));
    EXPECT_EQ(t.tree[2], (std::array<int32_t, 2>{E, E}));
    EXPECT_EQ(t.tree[3], (std::array<int32_t, 2>{E, E}));
}

TEST_F(MakeDecodeTables, OnlySymbolZero)
{
    const std::vector<uint8_t> lengths{1, 0, 0, 0, 0};
    const Tables t = build(lengths, canonical(lengths), 3);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.table, (std::vector<int32_t>{0, E, 0, E, 0, E, 0, E}));
}

TEST_F(MakeDecodeTables, SymbolZeroAsTreeLeafIsEntryZero)
{
    // Codes: symbol 3 "0", symbol 2 "10", symbol 0 "110", symbol 1 "111".
    const std::vector<uint8_t> lengths{3, 3, 2, 1};
    const Tables t = build(lengths, canonical(lengths), 2);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.table, (std::vector<int32_t>{3, 2, 3, -1}));
    EXPECT_EQ(t.tree[1], (std::array<int32_t, 2>{0, -1}));
}

TEST_F(MakeDecodeTables, RunsOutOfNodes)
{
    // 21 symbols, w = 6: three 16-bit codes with distinct low 6 bits need
    // ten nodes each; nodes 1..20 cover only two.
    std::vector<uint8_t> lengths(21, 0);
    std::vector<uint32_t> codes(21, 0);
    lengths[0] = lengths[1] = lengths[2] = 16;
    codes[0] = 0;
    codes[1] = 1;
    codes[2] = 2;
    const Tables t = build(lengths, codes, 6);
    EXPECT_EQ(t.result, err::damaged);
    EXPECT_EQ(t.table[0], -1);
    EXPECT_EQ(t.table[1], -11);
    EXPECT_EQ(t.table[2], E);
    EXPECT_EQ(t.tree[10], (std::array<int32_t, 2>{0, E}));   // symbol 0's leaf
    EXPECT_EQ(t.tree[20], (std::array<int32_t, 2>{-1, E}));  // symbol 1's leaf
}

TEST_F(MakeDecodeTables, LengthsThatAreNotAPrefixCode)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> lengths;
        std::vector<uint32_t> codes;
        int result;
        std::vector<int32_t> table;
        std::vector<std::array<int32_t, 2>> tree;
    };
    const Case cases[] = {
        {"long code under a table entry of symbol 1: refused, nothing more built",
         {0, 1, 3, 2}, {0, 0, 0, 1}, err::damaged, {1, E, 1, E}, {{E, E}, {E, E}, {E, E}, {E, E}}},
        {"long code under a table entry of symbol 0: followed as node 0",
         {1, 3}, {0, 0}, 0, {0, E, 0, E}, {{-1, E}, {E, E}}},
        {"existing path already as deep as the code: refused",
         {4, 3, 0}, {0, 0, 0}, err::damaged, {-1, E, E, E}, {{E, E}, {2, E}, {0, E}}},
        {"later leaf replaces an earlier one at the same place",
         {0, 3, 3}, {0, 0, 0}, 0, {-1, E, E, E}, {{E, E}, {-2, E}, {E, E}}},
        {"a leaf of symbol 0 on the way counts as a node: refused",
         {3, 3, 0}, {0, 0, 0}, err::damaged, {-1, E, E, E}, {{E, E}, {0, E}, {E, E}}},
        {"later short code overwrites table entries",
         {1, 2, 0}, {0, 0, 0}, 0, {1, E, 0, E}, {{E, E}, {E, E}, {E, E}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Tables t = build(c.lengths, c.codes, 2);
        EXPECT_EQ(t.result, c.result);
        EXPECT_EQ(t.table, c.table);
        EXPECT_EQ(t.tree, c.tree);
    }
}

// Decodes one symbol from the bit reader by the table-and-tree procedure.
int decode_one(oxu::BitReader &br, const Tables &t, const std::vector<uint8_t> &lengths, int w)
{
    int32_t e = t.table[br.need_bits(w) & ((1u << w) - 1)];
    if (e == E)
        return E;
    if (e < 0) {
        uint32_t bits = br.need_bits(16) >> w;
        int node = -e;
        do {
            e = t.tree[static_cast<size_t>(node)][bits & 1];
            bits >>= 1;
            node = e;
        } while (e > 0);
        if (e == E)
            return E;
        e = -e;
    }
    br.drop_bits(lengths[static_cast<size_t>(e)]);
    return e;
}

TEST_F(MakeDecodeTables, DecodesFromTheBitStream)
{
    // Bits 1,1,1 (symbol 3), 0 (symbol 0), 1,1,0 (symbol 2), 1,0 (symbol 1).
    open_stream({0b10110111, 0b00000010});

    const std::vector<uint8_t> lengths{1, 2, 3, 3};
    const Tables t = build(lengths, canonical(lengths), 2);
    const int expected[][2] = {{3, 3}, {0, 4}, {2, 7}, {1, 9}};
    for (const auto &[symbol, consumed] : expected) {
        EXPECT_EQ(decode_one(br(), t, lengths, 2), symbol);
        EXPECT_EQ(32 - br().state().bitpos, consumed);
    }
}

// Whatever the lengths, the structures are safe for a decoder that follows
// entries > 0: node numbers in range and climbing, leaves naming symbols of
// the alphabet at the depth of their length.
TEST_F(MakeDecodeTables, DamagedLengthsGiveWalkableStructures)
{
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 3000; ++trial) {
        const int count = 2 + static_cast<int>(rng() % 60);
        const int w = 1 + static_cast<int>(rng() % 9);
        std::vector<uint8_t> lengths(static_cast<size_t>(count));
        for (uint8_t &l : lengths)
            l = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 17);
        std::vector<uint32_t> codes = canonical(lengths);
        if (trial % 2 == 1)  // arbitrary words, as a damaged caller might pass
            for (size_t s = 0; s < codes.size(); ++s)
                if (lengths[s] != 0)
                    codes[s] = static_cast<uint32_t>(rng()) & ((1u << lengths[s]) - 1);
        const Tables t = build(lengths, codes, w);
        SCOPED_TRACE(trial);

        for (int32_t e : t.table) {
            ASSERT_TRUE(e == E || (e < 0 && -e < count) || (e >= 0 && e < count &&
                                                            lengths[static_cast<size_t>(e)] <= w));
        }
        for (int node = 0; node < count; ++node)
            for (int32_t e : t.tree[static_cast<size_t>(node)])
                ASSERT_TRUE(e == E || (e <= 0 && -e < count) || (e > node && e < count));

        // Below every root, each leaf lies at the depth of its length and
        // every path ends (the node checks above make it climb).
        for (int32_t root : t.table) {
            if (root >= 0 || root == E)
                continue;
            std::vector<std::pair<int32_t, int>> pending{{-root, 1}};
            while (!pending.empty()) {
                const auto [node, depth] = pending.back();
                pending.pop_back();
                ASSERT_LE(depth, 16 - w);
                for (int32_t e : t.tree[static_cast<size_t>(node)]) {
                    if (e > 0) {
                        pending.push_back({e, depth + 1});
                    } else if (e != E) {
                        ASSERT_EQ(lengths[static_cast<size_t>(-e)], w + depth);
                    }
                }
            }
        }
    }
}

// The two-level tables give, for every 16 bits that may follow, what the
// table and tree give: the symbol and its length, or the empty mark; and a
// decoder that reads their first level peeks 16 bits exactly where the
// format walks the tree (a flagged code, a link), so that the bit reader
// refills where the format's does.  The first level may be wider than the
// format's peek: then its short-code and empty entries must not depend on
// the bits after the peek.  Lengths of every kind: complete, incomplete
// (empty marks at both levels), over-subscribed, not a prefix code, runs
// out of nodes; the alphabets and widths of the LZ decoder and wider ones.
template <int Width, int PeekWidth, int Pairs>
void check_two_level(const std::vector<uint8_t> &lengths)
{
    SCOPED_TRACE(testing::Message() << "width " << Width << ", peek " << PeekWidth);
    const int count = static_cast<int>(lengths.size());
    const Tables t = build(lengths, canonical(lengths), PeekWidth);
    auto two = std::make_unique<TwoLevelTables<Width, PeekWidth, Pairs>>();
    auto scratch = std::make_unique<DecodeTables<PeekWidth, Pairs>>();
    std::vector<uint32_t> codes(lengths.size());
    std::vector<int32_t> info(lengths.size());
    for (int s = 0; s < count; ++s)
        info[static_cast<size_t>(s)] = (s + 1) << 9;  // any word with bits 0..4 clear
    build_two_level_tables(*two, *scratch, codes.data(), lengths.data(), count, info.data());

    for (uint32_t bits = 0; bits < (1u << 16); ++bits) {
        int32_t e = t.table[bits & ((1u << PeekWidth) - 1)];
        const bool walks = e < 0 && e != E;
        if (walks) {
            uint32_t rest = bits >> PeekWidth;
            int node = -e;
            for (;;) {
                e = t.tree[static_cast<size_t>(node)][rest & 1];
                rest >>= 1;
                if (e <= 0)
                    break;
                node = e;
            }
            if (e != E)
                e = -e;
        }
        const int32_t expected = e == E ? E : info[static_cast<size_t>(e)] | lengths[static_cast<size_t>(e)];

        int32_t got = two->table[bits & ((1u << Width) - 1)];
        const bool peeks_16 = got != E && (got < 0 || got >> peek_bound_shift == 16);
        if (got >= 0 && !peeks_16) {
            ASSERT_EQ(got >> peek_bound_shift, 32 - PeekWidth) << "bits " << bits;
        }
        ASSERT_EQ(peeks_16, walks) << "bits " << bits;
        if (got < 0 && got != E) {
            const auto link = static_cast<uint32_t>(got);
            got = two->sub[(link >> 5 & 0xFFFFF) + ((bits >> Width) & ((1u << (link & 0x1F)) - 1))];
        } else if (got >= 0 && peeks_16) {
            ASSERT_EQ(got >> peek_bound_shift, 16) << "bits " << bits;
        }
        if (got != E)
            got &= (1 << peek_bound_shift) - 1;
        ASSERT_EQ(got, expected) << "bits " << bits;
    }
}

template <int Pairs>
void check_two_level_widths(const std::vector<uint8_t> &lengths)
{
    if constexpr (Pairs == 288) {
        check_two_level<9, 9, 288>(lengths);
        check_two_level<11, 9, 288>(lengths);
        check_two_level<12, 9, 288>(lengths);
    } else {
        check_two_level<7, 7, Pairs>(lengths);
        check_two_level<9, 7, Pairs>(lengths);
    }
}

void check_two_level_any(const std::vector<uint8_t> &lengths)
{
    switch (lengths.size()) {
    case 288: check_two_level_widths<288>(lengths); break;
    case 42: check_two_level_widths<42>(lengths); break;
    case 28: check_two_level_widths<28>(lengths); break;
    case 14: check_two_level_widths<14>(lengths); break;
    default: FAIL() << "no alphabet of " << lengths.size() << " symbols";
    }
}

TEST(TwoLevelTables, SameResultsAsTheTableAndTree)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 160; ++trial) {
        SCOPED_TRACE(trial);
        const bool main = trial % 2 == 0;
        const int count = main ? 288 : std::array<int, 3>{42, 14, 28}[static_cast<size_t>(trial / 2 % 3)];
        std::vector<uint8_t> lengths(static_cast<size_t>(count));
        switch (trial % 8 / 2) {
        case 0:  // a complete code with long codes: a Kraft-exact staircase
            for (int s = 0; s < count; ++s)
                lengths[static_cast<size_t>(s)] = static_cast<uint8_t>(std::min(16, 1 + s));
            if (count > 15)
                std::fill(lengths.begin() + 15, lengths.end(), uint8_t{0});
            lengths[15 % static_cast<size_t>(count)] = 16;
            break;
        case 1:  // mostly long codes, some missing: incomplete
            for (uint8_t &l : lengths)
                l = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : 9 + rng() % 8);
            break;
        case 2:  // a few long codes: prefix codes whose trees may or may not fit the nodes
            for (uint8_t &l : lengths)
                l = static_cast<uint8_t>(rng() % 4 != 0 ? 0 : 8 + rng() % 9);
            break;
        default:  // anything, as damaged rows give
            for (uint8_t &l : lengths)
                l = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 17);
        }
        check_two_level_any(lengths);
    }
}

// Classes of code that random lengths rarely make.
TEST(TwoLevelTables, SameResultsOnCodesOfEveryShape)
{
    const auto with = [](size_t count, std::vector<std::pair<size_t, uint8_t>> set) {
        std::vector<uint8_t> lengths(count, 0);
        for (const auto &[symbol, length] : set)
            lengths[symbol] = length;
        return lengths;
    };
    const auto all = [](size_t count, uint8_t length) { return std::vector<uint8_t>(count, length); };
    // A complete code whose long codes end at every length 10..16 below
    // the first peek: 254 of 8 bits, then halves down to two of 16.
    std::vector<uint8_t> deep(288, 0);
    for (size_t s = 0; s < 255; ++s)
        deep[s] = 8;
    for (uint8_t l = 9; l <= 16; ++l)
        deep[255 + l - 9u] = l;
    deep[264] = 16;
    const struct {
        const char *shape;
        std::vector<uint8_t> lengths;
    } cases[] = {
        {"no code", all(288, 0)},
        {"one code of one bit", with(288, {{7, 1}})},
        {"one code of 10 bits", with(288, {{300 % 288, 10}})},
        {"one code of 16 bits", with(42, {{41, 16}})},
        {"one code of 8 bits in a small alphabet", with(14, {{0, 8}})},
        {"every length maximal", all(288, 16)},
        {"every length maximal, small alphabets", all(42, 16)},
        {"16-bit codes running out of nodes", all(14, 16)},
        {"28 codes of 16 bits", all(28, 16)},
        {"every length 10: over-subscribed past the first level", all(288, 10)},
        {"every length 8: over-subscribed within the peek", all(288, 8)},
        {"complete, every length from 8 to 16", deep},
        {"symbol 0 long, the rest short", with(288, {{0, 11}, {1, 1}, {2, 2}, {3, 3}})},
        {"two codes of 10 bits and one of 1", with(288, {{5, 10}, {6, 10}, {9, 1}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shape);
        check_two_level_any(c.lengths);
    }
}

// Prefix codes whose trees take exactly the count - 1 nodes there are, or
// one more: the tree of the second is left as far as built, and the
// two-level tables must follow it there too.
TEST(TwoLevelTables, SameResultsWhenTheTreeJustFitsOrNot)
{
    const struct {
        const char *shape;
        std::vector<uint8_t> lengths;
        int result;  // of make_decode_tables with the first peek of 7 bits
    } cases[] = {
        {"all 13 nodes", {0, 8, 16, 15, 0, 0, 0, 16, 0, 13, 15, 9, 9, 16}, 0},
        {"one node short", {14, 13, 14, 16, 14, 10, 9, 14, 0, 13, 0, 8, 0, 0}, err::damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shape);
        ASSERT_EQ(build(c.lengths, canonical(c.lengths), 7).result, c.result);
        check_two_level_any(c.lengths);
    }
}

}  // namespace
