// Block-sorting decoder: blocks written here bit by bit (tables, selectors,
// symbols) and decoded; round trips through a forward transform written
// from the format's rule; the byte-alignment step and damaged blocks.
//
// The alignment step after the tables depends on how many bits the reader
// holds at that point, which follows from the refill rule and the reads made
// so far.  The writer below replays those reads (FillSim) to find the bits
// that the step skips, and writes zeros there, so that the groups it writes
// next are read exactly.  The stream writer is also used by the framing
// tests (test_framing.cpp), which embed block-sorting blocks in units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "common/errors.h"
#include "common/state.h"
#include "decode/bitreader.h"
#include "decode/bwt.h"
#include "oxuw/bitwriter.h"

namespace bwt_test {
namespace {

// The reader's fill level under a sequence of peeks and drops.
struct FillSim {
    int held = 0;
    void step(int peek, int drop)
    {
        if (held < peek)
            while (held <= 24)
                held += 8;
        held -= drop;
    }
};

// Canonical codes, bit-reversed over their lengths (ready for BitWriter).
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t> &lengths)
{
    uint32_t count[17] = {};
    for (uint8_t l : lengths)
        ++count[l];
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        const int l = lengths[s];
        if (l == 0)
            continue;
        uint32_t c = next[l]++;
        uint32_t rev = 0;
        for (int i = 0; i < l; ++i)
            rev |= ((c >> i) & 1) << (l - 1 - i);
        codes[s] = rev;
    }
    return codes;
}

struct BlockSpec {
    uint8_t bias = 0;
    int table_count_field = -1;  // -1: the number of tables
    std::vector<std::vector<uint8_t>> tables;  // 258 lengths each
    std::vector<int> symbols;
    std::vector<int> group_tables;  // table of each group of 50 (default 0)
    int zero_singles = -1;  // >= 0: zeros of the first zero stretch coded singly, rest as a run
    // When not empty, written after the alignment instead of the groups.
    std::vector<std::pair<uint32_t, int>> raw_groups;
    bool trailing_ones = false;  // fill the stream's end with 1 bits, not 0
};

struct Written {
    size_t fill_end_bit = 0;  // stream bit where the reader's fetched bytes ended at the alignment
    int held = 0;             // bits the reader held then
    int skipped = 0;          // bits the alignment step left above the count
};

// Writes one code-length set: a pre-code of 21 five-bit codes, then every
// length as a difference from the last one (zero stretches optionally as a
// run), replaying the code-length reader's peeks in `sim`.
void put_lengths(oxuw::BitWriter &w, FillSim &sim, const std::vector<uint8_t> &lengths,
                 int zero_singles)
{
    for (int i = 0; i < 21; ++i) {
        w.put(6, 5);  // pre-code length 5
        sim.step(5, 5);
    }
    auto put_symbol = [&](int s) {
        uint32_t rev = 0;
        for (int i = 0; i < 5; ++i)
            rev |= ((s >> i) & 1) << (4 - i);
        w.put(rev, 5);
        sim.step(6, 5);
    };
    int last = 0;
    bool tuned = false;
    for (size_t i = 0; i < lengths.size();) {
        if (lengths[i] == 0 && zero_singles >= 0 && !tuned) {
            tuned = true;
            size_t stretch = 0;
            while (i + stretch < lengths.size() && lengths[i + stretch] == 0)
                ++stretch;
            const size_t singles = std::min<size_t>(stretch, static_cast<size_t>(zero_singles));
            for (size_t k = 0; k < singles; ++k) {
                put_symbol((17 - last) % 17);
                last = 0;
            }
            for (size_t n = stretch - singles; n > 0;) {
                if (n & 1) {
                    put_symbol(17);
                    n = (n - 1) / 2;
                } else {
                    put_symbol(18);
                    n = (n - 2) / 2;
                }
            }
            i += stretch;
            continue;
        }
        put_symbol((lengths[i] - last + 17) % 17);
        last = lengths[i];
        ++i;
    }
}

// Writes bits, inserting `pad` zero bits when the stream reaches `at`.
struct GroupWriter {
    oxuw::BitWriter &w;
    size_t at;
    int pad;
    void put(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i) {
            if (pad && w.bit_count() == at) {
                w.put(0, pad);
                pad = 0;
            }
            w.put((value >> i) & 1, 1);
        }
    }
};

// Writes a block's payload behind what `w` holds; `sim` has replayed the
// reads of what `w` holds, from the reader's reset on.
Written put_payload(oxuw::BitWriter &w, FillSim &sim, const BlockSpec &spec)
{
    const int ntables = static_cast<int>(spec.tables.size());
    w.put(spec.bias, 8);
    sim.step(8, 8);
    w.put(static_cast<uint32_t>(spec.table_count_field >= 0 ? spec.table_count_field : ntables), 3);
    sim.step(3, 3);
    for (const auto &t : spec.tables)
        put_lengths(w, sim, t, spec.zero_singles);

    Written info;
    info.fill_end_bit = w.bit_count() + static_cast<size_t>(sim.held);
    info.held = sim.held;
    info.skipped = sim.held & 7;
    GroupWriter g{w, info.fill_end_bit - static_cast<size_t>(info.skipped), info.skipped};
    if (!spec.raw_groups.empty()) {
        for (const auto &[value, n] : spec.raw_groups)
            g.put(value, n);
    } else {
        std::vector<std::vector<uint32_t>> codes;
        for (const auto &t : spec.tables)
            codes.push_back(canonical_codes(t));
        std::vector<int> selectors(6);
        std::iota(selectors.begin(), selectors.end(), 0);
        int table = 0;
        for (size_t i = 0; i < spec.symbols.size(); ++i) {
            if (i % 50 == 0) {
                const size_t group = i / 50;
                table = group < spec.group_tables.size() ? spec.group_tables[group] : 0;
                const int k = static_cast<int>(
                    std::find(selectors.begin(), selectors.end(), table) - selectors.begin());
                g.put((1u << k) - 1, k + 1);
                selectors.erase(selectors.begin() + k);
                selectors.insert(selectors.begin(), table);
            }
            const int s = spec.symbols[i];
            g.put(codes[table][s], spec.tables[table][s]);
        }
    }
    g.put(0, 0);
    for (int i = 0; i < 64; ++i)
        g.put(spec.trailing_ones ? 1 : 0, 1);
    return info;
}

// Lengths 3..16 (a prefix code, not complete) in a pattern set by variant.
std::vector<uint8_t> mixed_lengths(int variant)
{
    std::vector<uint8_t> lengths(258);
    uint32_t used = 0;  // code space in units of 2^-16
    for (int s = 0; s < 258; ++s) {
        int len = 3 + (s * 7 + variant * 5) % 14;
        while (used + (1u << (16 - len)) + static_cast<uint32_t>(257 - s) > 65536u)
            ++len;
        used += 1u << (16 - len);
        lengths[s] = static_cast<uint8_t>(len);
    }
    return lengths;
}

std::vector<uint8_t> flat_lengths()
{
    return std::vector<uint8_t>(258, 9);
}

// The symbols of a block: forward transform with a sentinel that sorts
// first, move-to-front, and runs of the front byte in bijective base 2.
std::vector<int> forward_symbols(const std::vector<uint8_t> &block)
{
    const size_t n = block.size();
    auto at = [&](size_t k) { return k == n ? -1 : static_cast<int>(block[k]); };
    std::vector<size_t> rows(n + 1);
    std::iota(rows.begin(), rows.end(), 0);
    std::sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
        for (size_t k = 0; k <= n; ++k) {
            const int x = at((a + k) % (n + 1)), y = at((b + k) % (n + 1));
            if (x != y)
                return x < y;
        }
        return false;
    });
    std::vector<int> list(256);
    std::iota(list.begin(), list.end(), 0);
    std::vector<int> symbols;
    size_t run = 0;
    auto flush = [&] {
        for (size_t r = run; r > 0;) {
            if (r & 1) {
                symbols.push_back(0);
                r = (r - 1) / 2;
            } else {
                symbols.push_back(1);
                r = (r - 2) / 2;
            }
        }
        run = 0;
    };
    for (size_t row : rows) {
        const int c = at((row + n) % (n + 1));
        if (c < 0) {
            flush();
            symbols.push_back(257);
            continue;
        }
        const int j = static_cast<int>(std::find(list.begin(), list.end(), c) - list.begin());
        if (j == 0) {
            ++run;
            continue;
        }
        flush();
        symbols.push_back(j + 1);
        list.erase(list.begin() + j);
        list.insert(list.begin(), c);
    }
    flush();
    return symbols;
}

}  // namespace

// A one-table payload for `block` (bias 0) following a block header already
// in w, after whose reads the reader holds `held` bits.
void put_simple_payload(oxuw::BitWriter &w, int held, const std::vector<uint8_t> &block)
{
    FillSim sim{held};
    BlockSpec spec;
    spec.tables = {flat_lengths()};
    spec.symbols = forward_symbols(block);
    put_payload(w, sim, spec);
}

}  // namespace bwt_test

namespace {

using namespace bwt_test;
using Bytes = std::vector<uint8_t>;

class BwtTest : public ::testing::Test {
protected:
    void SetUp() override { reset_state(); }
    void TearDown() override
    {
        if (file_)
            std::fclose(file_);
        g_archfile = nullptr;
    }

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
        if (file_)
            std::fclose(file_);
        file_ = std::tmpfile();
        std::fwrite(stream.data(), 1, stream.size(), file_);
        std::rewind(file_);
        g_archfile = file_;
        init_getbits();
        out.assign(static_cast<size_t>(len) + 1, 0x55);
        return expand_bwt(out.data(), len);
    }

    // Decodes and returns the block's len bytes; fails the test on an error.
    Bytes decode_ok(const Bytes &stream, int len)
    {
        Bytes out;
        EXPECT_EQ(decode(stream, len, out), 0);
        out.resize(static_cast<size_t>(len));
        return out;
    }

    FILE *file_ = nullptr;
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
    auto reversed16 = [](uint32_t code) {
        uint32_t r = 0;
        for (int i = 0; i < 16; ++i)
            r |= ((code >> i) & 1) << (15 - i);
        return r;
    };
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
        {"empty tree entry", with(-1, {{0, 1}, {reversed16(0x807F), 16}}, {tree_table})},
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
    BlockSpec ok = with(-1, {{0, 1}, {reversed16(0x8001), 16}}, {tree_table});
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
