// SPDX-License-Identifier: MIT
// Code-length sets: the fixed set, the pre-code lengths, and transmitted
// lengths (differences modulo 17, zero and repeat runs, rows).
#include <gtest/gtest.h>

#include <vector>

#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/codelengths.h"
#include "oxuw/bitwriter.h"
#include "support/decoder_fixture.h"

using namespace oxu;

namespace {

// Fill value for every entry the loader is not meant to write; after each set, the guard entries
// beyond stride * count must still hold it.
constexpr uint8_t untouched = 0xEE;
constexpr uint32_t marker = 0xA5;  // written after a set: the reader must stand on it

// Builds bit streams with oxuw::BitWriter and feeds them to load_hcodes through the base fixture's
// br(). The base fixture's read_bits then shows where the reader stopped.
class CodeLengthsTest : public testsupport::ArchiveStreamTest {
protected:
    // Makes the writer's bytes (plus the marker) the stream to read.
    void open_stream(oxuw::BitWriter &w)
    {
        // The marker goes after the encoded set, so reading 8 bits after a load shows whether the
        // reader stopped exactly at the set's end.
        w.put(marker, 8);
        ArchiveStreamTest::open_stream(w.bytes());
    }

    // Pre-code values for the given 21 lengths, zero stretches as skip runs.
    static void put_precode_lengths(oxuw::BitWriter &w, const std::vector<uint8_t> &prelen)
    {
        // A nonzero length L is written as the 5-bit value L + 1, so length 5 goes out as 6 and
        // length 16 as 17.
        size_t i = 0;
        while (i < prelen.size()) {
            if (prelen[i] != 0) {
                w.put(prelen[i] + 1u, 5);
                ++i;
                continue;
            }
            size_t run = 0;
            while (i + run < prelen.size() && prelen[i + run] == 0)
                ++run;
            // The whole zero stretch is consumed first, then written as digits whose weights
            // double: 1, 2, 4, and so on.
            i += run;
            // Bijective base 2, lowest digit first: value 0 for 1, 1 for 2.
            while (run > 0) {
                // Trace for run 9: it is odd, so digit 1 (value 0) and run becomes 4. Then 4 is
                // even, so digit 2 (value 1) and run becomes 1. Then digit 1 (value 0), giving 0,
                // 1, 0, and 1 + 4 + 4 = 9.
                const uint32_t digit = (run % 2 == 1) ? 1 : 2;
                w.put(digit - 1, 5);
                run = (run - digit) / 2;
            }
        }
    }

    static void put_symbols(oxuw::BitWriter &w, const std::vector<uint8_t> &prelen,
                            const std::vector<int> &symbols)
    {
        const auto words = testsupport::canonical_words(prelen);
        for (int s : symbols)
            w.put(words[static_cast<size_t>(s)], prelen[static_cast<size_t>(s)]);
    }

    // Loads a set coded with a pre-code of 21 codes of 5 bits (symbol s is
    // the code s).  Checks that the reader stops right after the set.
    std::vector<uint8_t> load(int stride, int count, const std::vector<int> &symbols,
                              int *result = nullptr)
    {
        // Each length 5 is sent as the value 6, so this pre-code header always takes 21 * 5 = 105
        // bits.
        const std::vector<uint8_t> prelen(21, 5);
        oxuw::BitWriter w;
        put_precode_lengths(w, prelen);
        put_symbols(w, prelen, symbols);
        open_stream(w);
        // Eight guard entries past the set catch a loader that writes beyond stride * count.
        std::vector<uint8_t> lengths(static_cast<size_t>(stride * count) + 8, untouched);
        const int r = load_hcodes(br(), lengths.data(), stride, count, 0);
        // Damaged-input cases pass result to inspect the error; all other callers require success.
        if (result != nullptr) {
            *result = r;
        } else {
            EXPECT_EQ(r, 0);
        }
        // Stream position is checked only on success; where a failing load stops is not asserted
        // here.
        if (r == 0) {
            EXPECT_EQ(read_bits(8), marker);
        }
        for (size_t i = static_cast<size_t>(stride * count); i < lengths.size(); ++i)
            EXPECT_EQ(lengths[i], untouched);
        lengths.resize(static_cast<size_t>(stride * count));
        return lengths;
    }
};

// With a count of 0 the loader reads no bits and fills the 344 fixed entries. The reach value
// chooses the lengths of entries 288..329.
TEST_F(CodeLengthsTest, FixedSetByReach)
{
    struct Range {
        int first, last, length;
    };
    const std::vector<Range> common = {{0, 243, 8},    {244, 255, 9},  {256, 256, 0},
                                       {257, 260, 9},  {261, 265, 10}, {266, 287, 11},
                                       {330, 331, 3},  {332, 343, 4}};
    const std::vector<Range> far = {{288, 309, 5}, {310, 329, 6}};
    const std::vector<Range> near = {{288, 291, 4}, {292, 315, 5}, {316, 329, 0}};

    // 8192 and 8193 straddle the boundary: 8192 still gets the near lengths, 8193 the far ones.
    for (int reach : {0, 8192, 8193, 1 << 20}) {
        SCOPED_TRACE(reach);
        std::vector<uint8_t> lengths(400, untouched);
        oxuw::BitWriter w;
        open_stream(w);
        ASSERT_EQ(load_hcodes(br(), lengths.data(), 344, 0, reach), 0);
        EXPECT_EQ(read_bits(8), marker);  // no bits read
        auto check = [&](const std::vector<Range> &ranges) {
            for (const Range &r : ranges)
                for (int i = r.first; i <= r.last; ++i)
                    EXPECT_EQ(lengths[static_cast<size_t>(i)], r.length) << "entry " << i;
        };
        check(common);
        check(reach > 8192 ? far : near);
        for (size_t i = 344; i < lengths.size(); ++i)
            EXPECT_EQ(lengths[i], untouched);
    }
}

// A complete prefix code has a Kraft sum of exactly 1. For the first alphabet: 244*256 + 12*128 +
// 4*128 + 5*64 + 22*32 = 65536.
TEST_F(CodeLengthsTest, FixedSetAlphabetsAreCompletePrefixCodes)
{
    for (int reach : {8192, 8193}) {
        std::vector<uint8_t> lengths(344);
        load_fixed_codes(lengths.data(), reach);
        const int alphabets[][2] = {{0, 288}, {288, 330}, {330, 344}};
        for (const auto &[first, end] : alphabets) {
            uint32_t kraft = 0;  // in units of 2^-16
            for (int s = first; s < end; ++s)
                if (lengths[static_cast<size_t>(s)] != 0)
                    kraft += 1u << (16 - lengths[static_cast<size_t>(s)]);
            // Entry 256 has length 0 and adds nothing to the sum. The last alphabet gives 2*8192 +
            // 12*4096 = 65536.
            EXPECT_EQ(kraft, 1u << 16) << "reach " << reach << " alphabet at " << first;
        }
    }
}

TEST_F(CodeLengthsTest, PrecodeSkipRunsAndEndOfLoop)
{
    // Values 0, 1, 0 skip 1 + 4 + 4 entries; twelve 5s set entries 9..20 to
    // 4 and end the loop.  Symbol 9 then has the first code, 0000.
    oxuw::BitWriter w;
    for (uint32_t v : {0u, 1u, 0u})
        w.put(v, 5);
    // The value 5 means length 4, and these twelve values fill entries 9..20, reaching entry 21,
    // which ends the pre-code loop.
    for (int i = 0; i < 12; ++i)
        w.put(5, 5);
    // This is symbol 9's 4-bit code; as the first difference it is added to the starting value 0.
    w.put(0, 4);
    open_stream(w);
    uint8_t length = untouched;
    ASSERT_EQ(load_hcodes(br(), &length, 1, 1, 0), 0);
    EXPECT_EQ(length, 9);  // last value 0 + difference 9
    EXPECT_EQ(read_bits(8), marker);
}

TEST_F(CodeLengthsTest, PrecodeRunPastTheEndIsIgnored)
{
    // Symbol 0 length 1, then a run whose digits carry the index past 20.
    oxuw::BitWriter w;
    // The value 2 gives symbol 0 length 1, so the only pre-code is "0".
    w.put(2, 5);
    // Each value 1 is digit 2. With weights 1, 2, 4 and 8 this skips 30 entries from index 1; the
    // loader accepts that without error.
    for (int i = 0; i < 4; ++i)
        w.put(1, 5);  // 2 + 4 + 8 + 16 entries: index 31
    w.put(0, 1);      // symbol 0: difference 0
    open_stream(w);
    uint8_t length = untouched;
    ASSERT_EQ(load_hcodes(br(), &length, 1, 1, 0), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(read_bits(8), marker);
}

TEST_F(CodeLengthsTest, PrecodeValue17IsLength16)
{
    // Symbol 0 has code "0", symbol 1 the 16-bit code "1" followed by fifteen
    // 0s, which the pre-code decodes through its tree.
    const std::vector<uint8_t> prelen = {1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0,  0, 0, 0, 0, 0, 0, 0, 0};
    oxuw::BitWriter w;
    put_precode_lengths(w, prelen);
    // Symbols 1, 0, 1 add differences to the last value: 0+1 = 1, then 1+0 = 1, then 1+1 = 2.
    put_symbols(w, prelen, {1, 0, 1});
    open_stream(w);
    uint8_t lengths[3];
    ASSERT_EQ(load_hcodes(br(), lengths, 3, 1, 0), 0);
    EXPECT_EQ(lengths[0], 1);
    EXPECT_EQ(lengths[1], 1);
    EXPECT_EQ(lengths[2], 2);
    EXPECT_EQ(read_bits(8), marker);
}

TEST_F(CodeLengthsTest, DamagedSets)
{
    {
        SCOPED_TRACE("pre-code value 18");
        oxuw::BitWriter w;
        // The value 17 is accepted as length 16 for symbol 0; the next value, 18, is the bad one.
        w.put(17, 5);
        w.put(18, 5);
        open_stream(w);
        uint8_t lengths[4];
        EXPECT_EQ(load_hcodes(br(), lengths, 4, 1, 0), err::damaged);
        EXPECT_EQ(read_bits(8), marker);  // the bad value was consumed
    }
    // The same bad values as the very first pre-code value are also rejected.
    for (uint32_t bad : {18u, 31u}) {
        oxuw::BitWriter w;
        w.put(bad, 5);
        open_stream(w);
        uint8_t lengths[4];
        EXPECT_EQ(load_hcodes(br(), lengths, 4, 1, 0), err::damaged);
    }
    {
        SCOPED_TRACE("bits that begin no pre-code");
        // Only symbols 0 and 1, codes "0" and "10": the bits 11 lead nowhere.
        std::vector<uint8_t> prelen(21, 0);
        prelen[0] = 1;
        prelen[1] = 2;
        oxuw::BitWriter w;
        put_precode_lengths(w, prelen);
        put_symbols(w, prelen, {1, 0});
        // The bits 11 match neither "0" nor "10".
        w.put(3, 2);
        open_stream(w);
        uint8_t lengths[4];
        EXPECT_EQ(load_hcodes(br(), lengths, 4, 1, 0), err::damaged);
    }
}

TEST_F(CodeLengthsTest, TransmittedLengths)
{
    struct Case {
        const char *what;
        int stride, count;
        std::vector<int> symbols;
        std::vector<uint8_t> expected;
    };
    // Symbols 0..16 are differences added modulo 17 to a reference. The reference is the entry one
    // row above (stride entries back) when that entry is nonzero, else the last value. Symbols
    // 17/18 are zero-run digits 1/2, and 19/20 are repeat-run digits, weighted 1, 2, 4. Example
    // "row above 0": row 0 is 7, then one zero. Row 1 gives 7+5 = 12, and since the entry above is
    // 0 it then gives 12+2 = 14.
    const Case cases[] = {
        {"rows: reference from above when it is not 0", 4, 2, {3, 19, 18, 0, 19, 2, 17},
         {3, 3, 0, 0, 3, 3, 5, 0}},
        {"difference wraps modulo 17", 2, 1, {4, 13}, {4, 0}},
        {"difference 16 on 16", 2, 1, {16, 16}, {16, 15}},
        {"row above 0: last value is the reference", 2, 2, {7, 17, 5, 2}, {7, 0, 12, 14}},
        {"zero run 17: 1", 4, 1, {5, 17, 1, 1}, {5, 0, 6, 7}},
        {"zero run 18: 2", 5, 1, {5, 18, 1, 1}, {5, 0, 0, 6, 7}},
        {"zero run 17 17: 3", 6, 1, {5, 17, 17, 1, 1}, {5, 0, 0, 0, 6, 7}},
        {"zero run 18 17: 4", 7, 1, {5, 18, 17, 1, 1}, {5, 0, 0, 0, 0, 6, 7}},
        {"zero run 17 18: 5", 8, 1, {5, 17, 18, 1, 1}, {5, 0, 0, 0, 0, 0, 6, 7}},
        {"zero run 18 18: 6", 9, 1, {5, 18, 18, 1, 1}, {5, 0, 0, 0, 0, 0, 0, 6, 7}},
        {"repeat run 19 19: 3", 5, 1, {2, 19, 19, 17}, {2, 2, 2, 2, 0}},
        {"repeat run 20: 2", 4, 1, {2, 20, 3}, {2, 2, 2, 5}},
        {"another kind of run restarts the count", 5, 1, {2, 19, 17, 19, 1}, {2, 2, 0, 2, 3}},
        {"difference restarts the count", 5, 1, {2, 17, 0, 17, 3}, {2, 0, 2, 0, 5}},
        {"repeat run takes each value from the row above", 3, 2, {1, 2, 3, 20, 17},
         {1, 3, 6, 1, 3, 0}},
        {"repeat run passes over 0 above, keeping the last value", 3, 2, {4, 17, 5, 20, 19},
         {4, 0, 9, 4, 4, 9}},
        {"runs cross rows and stop at the end", 2, 2, {18, 18}, {0, 0, 0, 0}},
        {"repeat run stops at the end", 3, 1, {9, 19, 20}, {9, 9, 9}},
    };
    // SCOPED_TRACE names the failing case, since every case shares the same load and comparison.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.stride, c.count, c.symbols), c.expected);
    }
}

}  // namespace
