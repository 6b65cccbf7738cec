// SPDX-License-Identifier: MIT
// LZ block decoder: payload header, rows of code lengths, literals, matches
// with all length and distance codes, repeat distances, region switches,
// early ends and damaged blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <random>
#include <vector>

#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/lz.h"
#include "oxuw/bitwriter.h"
#include "support/decoder_fixture.h"

using namespace oxu;

namespace {

using testsupport::canonical_words;

constexpr uint8_t untouched = 0xEE;
constexpr uint32_t marker = 0xA5;

// Length symbols 266..285: first length and extra bits.
constexpr int length_base[20] = {11, 13, 15,  17,  19,  23,  27,  31,  35,  43,
                                 51, 59, 67,  83,  99,  115, 131, 163, 195, 227};
// Distance symbols 6..41: first distance (extra bits: (symbol - 6) / 2 + 1).
constexpr uint32_t distance_base[36] = {
    5,      7,      9,      13,     17,     25,     33,     49,     65,     97,     129,    193,
    257,    385,    513,    769,    1025,   1537,   2049,   3073,   4097,   6145,   8193,   12289,
    16385,  24577,  32769,  49153,  65537,  98305,  131073, 196609, 262145, 393217, 524289, 786433};

int distance_extra_bits(int dsym) { return (dsym - 6) / 2 + 1; }

using Row = std::vector<uint8_t>;

void fill(Row &row, int first, int last, uint8_t length)
{
    for (int i = first; i <= last; ++i)
        row[static_cast<size_t>(i)] = length;
}

// The built-in set, written out here independently of the decoder.
Row fixed_row(bool far)
{
    Row row(344, 0);
    fill(row, 0, 243, 8);
    fill(row, 244, 255, 9);
    fill(row, 257, 260, 9);
    fill(row, 261, 265, 10);
    fill(row, 266, 287, 11);
    if (far) {
        fill(row, 288, 309, 5);
        fill(row, 310, 329, 6);
    } else {
        fill(row, 288, 291, 4);
        fill(row, 292, 315, 5);
    }
    fill(row, 330, 331, 3);
    fill(row, 332, 343, 4);
    return row;
}

// A complete main alphabet other than the fixed one, with a code for 256:
// the symbols from `first_long` on (64 of them) have 9 bits, the rest 8.
Row main_row(int first_long)
{
    Row row = fixed_row(false);
    fill(row, 0, 287, 8);
    fill(row, first_long, first_long + 63, 9);
    return row;
}

// Writes LZ payloads symbol by symbol with the codes of the current row.
class PayloadWriter {
public:
    static constexpr int offsets[3] = {288, 330, 344};
    static constexpr int sizes[3] = {42, 14, 28};

    void header(int ndist, int nrows)
    {
        bits.put(static_cast<uint32_t>(ndist), 2);
        bits.put(static_cast<uint32_t>(nrows), 6);
    }

    // Transmits the rows as one code-length set: a pre-code of 21 codes of
    // 5 bits, every length a difference from its reference.
    void rows(const std::vector<Row> &rows)
    {
        for (int i = 0; i < 21; ++i)
            bits.put(6, 5);
        const std::vector<uint8_t> prelen(21, 5);
        const std::vector<uint32_t> words = canonical_words(prelen);
        const size_t stride = rows[0].size();
        int last = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t col = 0; col < stride; ++col) {
                const int above = r > 0 ? rows[r - 1][col] : 0;
                const int reference = above != 0 ? above : last;
                const int length = rows[r][col];
                bits.put(words[static_cast<size_t>((length - reference + 17) % 17)], 5);
                last = length;
            }
        }
    }

    void use_row(const Row &row)
    {
        row_ = row;
        main_words_ = canonical_words(row.data(), 288);
        for (int t = 0; t < 3; ++t)
            if (row.size() >= static_cast<size_t>(offsets[t] + sizes[t]))
                distance_words_[t] = canonical_words(row.data() + offsets[t], sizes[t]);
    }

    void symbol(int s)
    {
        ASSERT_NE(row_[static_cast<size_t>(s)], 0) << "symbol " << s << " has no code";
        bits.put(main_words_[static_cast<size_t>(s)], row_[static_cast<size_t>(s)]);
    }

    void literals(const std::vector<uint8_t> &bytes)
    {
        for (uint8_t b : bytes)
            symbol(b);
    }

    void length(uint32_t len)
    {
        if (len <= 10) {
            symbol(static_cast<int>(len) + 255);
        } else if (len <= 258) {
            int i = 19;
            while (static_cast<uint32_t>(length_base[i]) > len)
                --i;
            symbol(266 + i);
            bits.put(len - static_cast<uint32_t>(length_base[i]), 1 + i / 4);
        } else {
            symbol(286);
            bits.put(len - 259, 15);
        }
    }

    void distance(int t, int dsym, uint32_t extra = 0)
    {
        const uint8_t len = row_[static_cast<size_t>(offsets[t] + dsym)];
        ASSERT_NE(len, 0) << "distance symbol " << dsym << " of alphabet " << t;
        bits.put(distance_words_[t][static_cast<size_t>(dsym)], len);
        if (dsym >= 6)
            bits.put(extra, distance_extra_bits(dsym));
    }

    void filter_switch(uint32_t delta)
    {
        symbol(287);
        bits.put(delta, 3);
    }

    oxuw::BitWriter bits;

private:
    Row row_;
    std::vector<uint32_t> main_words_;
    std::vector<uint32_t> distance_words_[3];
};

// The expected output: bytes appended by literals and byte-wise copies.
struct Model {
    std::vector<uint8_t> out;
    void literals(const std::vector<uint8_t> &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
    void copy(uint32_t distance, uint32_t len)
    {
        for (uint32_t i = 0; i < len; ++i)
            out.push_back(out[out.size() - distance]);
    }
};

class LzTest : public testsupport::ArchiveStreamTest {
protected:
    // Decodes the writer's payload (followed by the marker) into buffer,
    // with the region list as the test left it.
    int decode(PayloadWriter &w, std::vector<uint8_t> &buffer, uint32_t start, uint32_t count,
               int filter = 0)
    {
        w.bits.put(marker, 8);
        const oxu::RegionList kept = regions();
        open_stream(w.bits.bytes());
        regions() = kept;
        return expand_lz(br(), regions(), buffer.data(), start, count, filter);
    }
};

TEST_F(LzTest, WorkedExample)
{
    open_stream({0x02, 0x82, 0x42, 0xDF, 0x18});
    std::vector<uint8_t> buffer(6, untouched);
    EXPECT_EQ(expand_lz(br(), regions(), buffer.data(), 0, 6, 0), 6);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x41, 0x42, 0x41, 0x42, 0x41, 0x42}));
}

TEST_F(LzTest, CountZeroReadsTheRowsAndNoSymbol)
{
    PayloadWriter w;
    w.header(2, 2);
    w.rows({main_row(0), main_row(100)});
    regions().mmptr = 7;
    std::vector<uint8_t> buffer(4, untouched);
    EXPECT_EQ(decode(w, buffer, 4, 0, 1), 0);
    EXPECT_EQ(read_bits(8), marker);
    EXPECT_EQ(regions().mmptr, 0);
}

TEST_F(LzTest, EndsAtTheLimitWithoutReadingFurther)
{
    PayloadWriter w;
    w.header(2, 0);
    w.use_row(fixed_row(false));
    w.literals({1, 2, 3});
    std::vector<uint8_t> buffer(5, untouched);
    EXPECT_EQ(decode(w, buffer, 2, 3), 3);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{untouched, untouched, 1, 2, 3}));
    EXPECT_EQ(read_bits(8), marker);
}

TEST_F(LzTest, Symbol256MovesThroughTheRowsThenEndsTheBlock)
{
    // Each row codes the bytes differently; a third 256 ends the block.
    const std::vector<Row> rows = {main_row(0), main_row(150), main_row(224)};
    PayloadWriter w;
    w.header(2, 3);
    w.rows(rows);
    w.use_row(rows[0]);
    w.literals({'x', 200});
    w.symbol(256);
    w.use_row(rows[1]);
    w.literals({'y', 200});
    w.symbol(256);
    w.use_row(rows[2]);
    w.literals({'z', 200});
    w.symbol(256);
    std::vector<uint8_t> buffer(100, untouched);
    EXPECT_EQ(decode(w, buffer, 0, 100), 6);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 7),
              (std::vector<uint8_t>{'x', 200, 'y', 200, 'z', 200, untouched}));
    EXPECT_EQ(read_bits(8), marker);
}

TEST_F(LzTest, MatchLengths)
{
    const uint32_t lengths[] = {2,  3,  4,   10,  11,  12,  13,  18,  19,  22,   34,   35,   66,
                                67, 98, 130, 131, 162, 163, 226, 227, 258, 259, 1000, 33026};
    PayloadWriter w;
    w.header(2, 0);
    w.use_row(fixed_row(true));  // the block reaches beyond 8192 bytes
    Model m;
    w.literals({7});
    m.literals({7});
    uint8_t next = 8;
    for (uint32_t len : lengths) {
        w.length(len);
        // Distance 1 (symbol 2 in every alphabet), then a marking literal.
        w.distance(len == 2 ? 1 : 0, 2);
        m.copy(1, len);
        w.literals({next});
        m.literals({next});
        ++next;
    }
    std::vector<uint8_t> buffer(m.out.size() + 1, untouched);
    EXPECT_EQ(decode(w, buffer, 0, static_cast<uint32_t>(m.out.size())),
              static_cast<int>(m.out.size()));
    buffer.pop_back();
    EXPECT_EQ(buffer, m.out);
}

// Bytes first, first + step, ... (modulo 256) as the start of a block.
std::vector<uint8_t> ramp(int n, int step, int first)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < n; ++i)
        bytes.push_back(static_cast<uint8_t>(i * step + first));
    return bytes;
}

// A block on the fixed set (two distance alphabets) that begins with the
// given literals, in the writer and in the model.
void begin_with_literals(PayloadWriter &w, Model &m, const std::vector<uint8_t> &literals)
{
    w.header(2, 0);
    w.use_row(fixed_row(false));
    w.literals(literals);
    m.literals(literals);
}

TEST_F(LzTest, CopiesOverlapLikeByteByByte)
{
    // Short distances repeat the last bytes; long ones copy in chunks.
    PayloadWriter w;
    Model m;
    begin_with_literals(w, m, ramp(40, 37, 1));
    struct Match {
        int dsym;
        uint32_t extra, distance, len;
    };
    const Match matches[] = {{2, 0, 1, 20},  {3, 0, 2, 21},  {4, 0, 3, 17},  {5, 0, 4, 9},
                             {6, 1, 6, 30},  {7, 0, 7, 15},  {7, 1, 8, 19},  {8, 0, 9, 40},
                             {10, 3, 20, 5}, {11, 7, 32, 64}, {12, 15, 48, 33}, {13, 0, 49, 100}};
    for (const Match &mt : matches) {
        w.length(mt.len);
        w.distance(0, mt.dsym, mt.extra);
        m.copy(mt.distance, mt.len);
    }
    std::vector<uint8_t> buffer(m.out.size() + 8, untouched);
    EXPECT_EQ(decode(w, buffer, 0, static_cast<uint32_t>(m.out.size())),
              static_cast<int>(m.out.size()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(m.out.size())), m.out);
    for (size_t i = m.out.size(); i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], untouched);
}

TEST_F(LzTest, EveryDistanceCodeAtBothEnds)
{
    // Distances up to 2^20 need the far variant of the fixed set.
    const uint32_t start = 1u << 20;
    Model m;
    for (uint32_t i = 0; i < start; ++i)
        m.out.push_back(static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16)));
    std::vector<uint8_t> buffer = m.out;
    PayloadWriter w;
    w.header(2, 0);
    w.use_row(fixed_row(true));
    for (int dsym = 6; dsym < 42; ++dsym) {
        const uint32_t top = (1u << distance_extra_bits(dsym)) - 1;
        for (uint32_t extra : {0u, top}) {
            w.length(4);
            w.distance(0, dsym, extra);
            m.copy(distance_base[dsym - 6] + extra, 4);
        }
    }
    const uint32_t count = static_cast<uint32_t>(m.out.size()) - start;
    buffer.resize(m.out.size());
    EXPECT_EQ(decode(w, buffer, start, count), static_cast<int>(count));
    EXPECT_TRUE(buffer == m.out);
}

// The longest fields a match can have: symbol 286 and distance symbol 41
// with codes of 16 bits each, 15 and 18 extra bits: 65 bits in all, more
// than one look-ahead top-up holds.  Literals of 8 bits before each shift
// the match's place in the accumulator.
TEST_F(LzTest, LongestMatchFields)
{
    const uint32_t start = 1u << 20;
    Model m;
    for (uint32_t i = 0; i < start; ++i)
        m.out.push_back(static_cast<uint8_t>(i * 7 ^ (i >> 9)));
    std::vector<uint8_t> buffer = m.out;
    Row row(344, 0);
    fill(row, 0, 253, 8);
    row[256] = 9;
    row[286] = 16;
    row[288 + 2] = 1;   // distance symbol 2 of alphabet 0
    row[288 + 41] = 16;
    row[330 + 2] = 1;   // alphabet 1 needs a code too
    PayloadWriter w;
    w.header(2, 1);
    w.rows({row});
    w.use_row(row);
    for (int literals = 0; literals < 8; ++literals) {
        for (const auto &[length, extra] : {std::pair<uint32_t, uint32_t>{259 + 32767, 262143},
                                            {259, 0}, {300, 131071}}) {
            const std::vector<uint8_t> bytes = ramp(literals, 3, literals);
            w.literals(bytes);
            m.literals(bytes);
            w.length(length);
            w.distance(0, 41, extra);
            m.copy(distance_base[41 - 6] + extra, length);
        }
    }
    w.symbol(256);
    const uint32_t count = static_cast<uint32_t>(m.out.size()) - start;
    buffer.resize(m.out.size() + 1, untouched);
    EXPECT_EQ(decode(w, buffer, start, count + 1), static_cast<int>(count));
    EXPECT_EQ(buffer.back(), untouched);
    buffer.pop_back();
    EXPECT_TRUE(buffer == m.out);
}

TEST_F(LzTest, RepeatDistances)
{
    PayloadWriter w;
    Model m;
    begin_with_literals(w, m, ramp(16, 1, 0x30));
    struct Step {
        int dsym;
        uint32_t extra, distance;
    };
    // 6/0 sets 5; 7/0 sets 7 (previous 5); 1 swaps twice; 3 (distance 2)
    // leaves both; 0 is then still 7; 1 gives 5.
    const Step steps[] = {{6, 0, 5}, {7, 0, 7}, {1, 0, 5}, {1, 0, 7},
                          {3, 0, 2}, {0, 0, 7}, {1, 0, 5}, {0, 0, 5}};
    for (const Step &s : steps) {
        w.length(4);
        w.distance(0, s.dsym, s.extra);
        m.copy(s.distance, 4);
    }
    std::vector<uint8_t> buffer(m.out.size(), untouched);
    EXPECT_EQ(decode(w, buffer, 0, static_cast<uint32_t>(m.out.size())),
              static_cast<int>(m.out.size()));
    EXPECT_EQ(buffer, m.out);
}

TEST_F(LzTest, DistanceZeroCopiesBytesOntoThemselves)
{
    // Before any distance is set, the repeat distances are 0.
    PayloadWriter w;
    w.header(2, 0);
    w.use_row(fixed_row(false));
    w.length(4);
    w.distance(0, 0);
    w.length(3);
    w.distance(0, 1);
    w.literals({'z'});
    std::vector<uint8_t> buffer{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(decode(w, buffer, 1, 8), 8);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 'z'}));
}

TEST_F(LzTest, MatchesWriteOnlyTheirOwnBytes)
{
    // A match's copy must not run ahead of it: the distance-0 match that
    // follows (the repeat distance left at 0) keeps what the buffer held.
    struct Case {
        int dsym;
        uint32_t extra, distance, len;
    } cases[] = {{11, 7, 32, 17}, {10, 0, 17, 23}, {7, 1, 8, 9}, {4, 0, 3, 21}, {2, 0, 1, 5},
                 {9, 2, 15, 5}, {9, 3, 16, 16}, {12, 5, 38, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        PayloadWriter w;
        Model m;
        begin_with_literals(w, m, ramp(40, 13, 7));
        w.length(c.len);
        w.distance(0, c.dsym, c.extra);  // prevdist becomes the old lastdist, 0
        m.copy(c.distance, c.len);
        w.length(6);
        w.distance(0, 1);  // distance 0
        m.literals(std::vector<uint8_t>(6, untouched));
        const std::vector<uint8_t> tail(30, 'q');
        w.literals(tail);
        m.literals(tail);
        std::vector<uint8_t> buffer(m.out.size() + 16, untouched);
        const auto count = static_cast<uint32_t>(m.out.size());
        EXPECT_EQ(decode(w, buffer, 0, count), static_cast<int>(count));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + count), m.out);
        for (size_t i = count; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], untouched) << "at " << i;
    }
}

TEST_F(LzTest, BytesAfterShortCopiesShowAsTheyWere)
{
    // A short copy may write ahead of its end until the next symbols
    // overwrite those bytes; wherever they show instead (a match of
    // distance 0, a block that ends early by an empty mark or by symbol 256
    // with no row left) they must be the buffer's own.  The buffer's bytes
    // differ from index to index here, so that a byte put back from the
    // wrong place shows too.
    enum class Then { distance_zero, empty_mark, no_row_left };
    struct Case {
        uint32_t distance, len;
        Then then;
        uint32_t zero_len;  // of the distance-0 match
    } cases[] = {{3, 3, Then::distance_zero, 6},   {16, 16, Then::distance_zero, 3},
                 {20, 5, Then::distance_zero, 20}, {40, 2, Then::distance_zero, 15},
                 {9, 9, Then::empty_mark, 0},      {33, 12, Then::empty_mark, 0},
                 {7, 4, Then::no_row_left, 0},     {2, 2, Then::no_row_left, 0}};
    // Main codes of 8 and 9 bits with 256 among them and literal 5 left
    // out: eight 1 bits begin no code.
    Row row = main_row(100);
    row[5] = 0;
    const auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 29 + 11); };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + "/" + std::to_string(c.len));
        PayloadWriter w;
        w.header(2, 1);
        w.rows({row});
        w.use_row(row);
        Model m;
        const std::vector<uint8_t> head = ramp(40, 13, 7);
        w.literals(head);
        m.literals(head);
        w.length(c.len);
        if (c.distance <= 4) {
            w.distance(c.len == 2 ? 1 : 0, static_cast<int>(c.distance) + 1);
        } else {
            int i = 35;
            while (distance_base[i] > c.distance)
                --i;
            w.distance(c.len == 2 ? 1 : 0, 6 + i, c.distance - distance_base[i]);
        }
        m.copy(c.distance, c.len);
        const uint32_t count = 200;
        std::vector<uint8_t> expected(count + 16);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = pattern(i);
        std::vector<uint8_t> buffer = expected;
        if (c.then == Then::distance_zero) {
            w.length(c.zero_len);
            w.distance(0, 1);  // the distance before the last: 0
            m.literals(std::vector<uint8_t>(expected.begin() + static_cast<long>(m.out.size()),
                                            expected.begin() + static_cast<long>(m.out.size() + c.zero_len)));
            const std::vector<uint8_t> tail(30, 'q');
            w.literals(tail);
            m.literals(tail);
            w.symbol(256);
        } else if (c.then == Then::empty_mark) {
            w.bits.put(0xFF, 8);
        } else {
            w.symbol(256);
        }
        std::copy(m.out.begin(), m.out.end(), expected.begin());
        EXPECT_EQ(decode(w, buffer, 0, count), static_cast<int>(m.out.size()));
        EXPECT_EQ(buffer, expected);
    }
}

TEST_F(LzTest, BytesRunOverByShortCopiesAtEveryPosition)
{
    // A short copy of 3 bytes after 40 literals; long copies up to `at`;
    // there two short copies of 3 bytes, then a match of distance 0 that
    // shows the 14 bytes after them.  At every position up to 4400, so that
    // they meet every point where the decoder's own bookkeeping of those
    // bytes starts afresh.  Distances 1..4 leave the repeat distances at 0.
    const auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 29 + 11); };
    const std::vector<uint8_t> head = ramp(40, 13, 7);
    for (uint32_t at = 43; at <= 4400; ++at) {
        SCOPED_TRACE(at);
        PayloadWriter w;
        Model m;
        begin_with_literals(w, m, head);
        w.length(3);
        w.distance(0, 5);
        m.copy(4, 3);
        for (uint32_t left = at - 43; left != 0;) {
            if (left == 1) {
                w.literals({'x'});
                m.literals({'x'});
                break;
            }
            const uint32_t len = std::min<uint32_t>(left == 259 ? 257 : left, 258);
            w.length(len);
            w.distance(len == 2 ? 1 : 0, 5);  // distance 4
            m.copy(4, len);
            left -= len;
        }
        for (int k = 0; k < 2; ++k) {
            w.length(3);
            w.distance(0, 5);
            m.copy(4, 3);
        }
        const uint32_t count = at + 6 + 14 + 20;
        std::vector<uint8_t> expected(count + 16);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = pattern(i);
        std::vector<uint8_t> buffer = expected;
        w.length(14);
        w.distance(0, 0);  // the last distance: 0
        m.literals(std::vector<uint8_t>(expected.begin() + static_cast<long>(m.out.size()),
                                        expected.begin() + static_cast<long>(m.out.size() + 14)));
        const std::vector<uint8_t> tail(20, 'q');
        w.literals(tail);
        m.literals(tail);
        ASSERT_EQ(m.out.size(), count);
        std::copy(m.out.begin(), m.out.end(), expected.begin());
        EXPECT_EQ(decode(w, buffer, 0, count), static_cast<int>(count));
        ASSERT_EQ(buffer, expected);
    }
}

TEST_F(LzTest, DistancesReachingTheBuffersStart)
{
    // From p = 3, distance 3 copies from index 0; then distance 7 from p = 6
    // is skipped, but still becomes the last distance.
    PayloadWriter w;
    w.header(2, 0);
    w.use_row(fixed_row(false));
    w.length(3);
    w.distance(0, 4);     // distance 3
    w.length(4);
    w.distance(0, 7, 0);  // distance 7 > 6
    w.literals({'q'});
    w.length(4);
    w.distance(0, 0);     // distance 7 from p = 7
    std::vector<uint8_t> buffer{'X', 'Y', 'Z', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decode(w, buffer, 3, 8), 8);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{'X', 'Y', 'Z', 'X', 'Y', 'Z', 'q', 'X', 'Y', 'Z', 'X'}));
}

TEST_F(LzTest, MatchRunningPastTheLimitStopsThere)
{
    struct Case {
        const char *what;
        uint32_t start;
        int dsym;
        uint32_t distance;
    };
    const Case cases[] = {{"distance 1", 0, 2, 1}, {"distance 9, chunked", 20, 8, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        for (uint32_t i = 0; i < c.start; ++i)
            m.out.push_back(static_cast<uint8_t>(0x60 + i));
        std::vector<uint8_t> buffer(40, untouched);
        std::copy(m.out.begin(), m.out.end(), buffer.begin());
        PayloadWriter w;
        w.header(2, 0);
        w.use_row(fixed_row(false));
        w.literals({'a'});
        w.length(100);
        w.distance(0, c.dsym, 0);
        m.literals({'a'});
        m.copy(c.distance, 6);  // up to the limit of 7 bytes
        EXPECT_EQ(decode(w, buffer, c.start, 7), 7);
        m.out.resize(buffer.size(), untouched);
        EXPECT_EQ(buffer, m.out);
    }
}

TEST_F(LzTest, LengthThreeTakesAlphabetTwoOnlyWithThreeAlphabets)
{
    // Alphabet 2 codes only distances 1 and 4, differently from alphabet 0.
    Row row = fixed_row(false);
    row.resize(372, 0);
    row[344 + 2] = 1;
    row[344 + 5] = 2;
    const std::vector<uint8_t> seed{'a', 'b', 'c', 'd'};
    for (int ndist : {2, 3}) {
        SCOPED_TRACE(ndist);
        Row sent = row;
        if (ndist == 2)
            sent.resize(344);
        PayloadWriter w;
        w.header(ndist, 1);
        w.rows({sent});
        w.use_row(row);
        w.literals(seed);
        w.length(3);
        w.distance(ndist == 3 ? 2 : 0, 5);  // distance 4
        w.length(4);
        w.distance(0, 3);                   // distance 2: alphabet 0 either way
        Model m;
        m.literals(seed);
        m.copy(4, 3);
        m.copy(2, 4);
        std::vector<uint8_t> buffer(m.out.size(), untouched);
        EXPECT_EQ(decode(w, buffer, 0, static_cast<uint32_t>(m.out.size())),
                  static_cast<int>(m.out.size()));
        EXPECT_EQ(buffer, m.out);
    }
}

TEST_F(LzTest, RegionSwitchesAppendToTheList)
{
    {
        SCOPED_TRACE("filter 0: appended, neither cleared nor applied");
        PayloadWriter w;
        w.header(2, 0);
        w.use_row(fixed_row(false));
        w.literals({0x0A});
        w.filter_switch(3);
        w.literals({0x01, 0x01});
        regions().mmlist[0] = 0x01000000;
        regions().mmptr = 1;
        std::vector<uint8_t> buffer(5, 0);
        EXPECT_EQ(decode(w, buffer, 2, 3), 3);
        EXPECT_EQ(regions().mmptr, 2);
        EXPECT_EQ(regions().mmlist[1], 3u | 3u << 24);
        EXPECT_EQ(buffer, (std::vector<uint8_t>{0, 0, 0x0A, 0x01, 0x01}));
    }
    {
        SCOPED_TRACE("filter 1: cleared first, applied at the end");
        PayloadWriter w;
        w.header(2, 0);
        w.use_row(fixed_row(false));
        w.literals({0x0A});
        w.filter_switch(1);
        w.literals({0x01, 0x01, 0x01});
        regions().mmptr = 5;
        std::vector<uint8_t> buffer(4, 0);
        EXPECT_EQ(decode(w, buffer, 0, 4, 1), 4);
        EXPECT_EQ(regions().mmptr, 1);
        EXPECT_EQ(regions().mmlist[0], 1u | 1u << 24);
        EXPECT_EQ(buffer, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    }
}

TEST_F(LzTest, EmptyMarkEndsTheBlockAndTheFilterRunsToTheNominalEnd)
{
    // Main codes: 'A' 0, 256 10, 'B' 110, 287 1110; 1111 begins no code.
    Row row = fixed_row(false);
    fill(row, 0, 287, 0);
    row['A'] = 1;
    row[256] = 2;
    row['B'] = 3;
    row[287] = 4;
    PayloadWriter w;
    w.header(2, 1);
    w.rows({row});
    w.use_row(row);
    w.literals({'A'});
    w.filter_switch(1);
    w.literals({'B', 'A'});
    w.bits.put(0xF, 4);
    std::vector<uint8_t> buffer(6, 0);
    EXPECT_EQ(decode(w, buffer, 0, 5, 1), 3);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x41, 0x83, 0xC4, 0xC4, 0xC4, 0}));
}

TEST_F(LzTest, EmptyMarkInADistanceEndsTheBlock)
{
    Row row = fixed_row(false);
    fill(row, 288, 329, 0);
    row[288 + 2] = 1;  // alphabet 0: distance 1 is "0", "1" begins no code
    PayloadWriter w;
    w.header(2, 1);
    w.rows({row});
    w.use_row(row);
    w.literals({'k'});
    w.length(4);
    w.distance(0, 2);
    w.length(4);
    w.bits.put(1, 1);
    w.literals({'m'});
    std::vector<uint8_t> buffer(20, untouched);
    EXPECT_EQ(decode(w, buffer, 0, 20), 5);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6),
              (std::vector<uint8_t>{'k', 'k', 'k', 'k', 'k', untouched}));
}

TEST_F(LzTest, DamagedBlocks)
{
    std::vector<uint8_t> buffer(64, untouched);
    {
        SCOPED_TRACE("ndist 0");
        PayloadWriter w;
        w.header(0, 0);
        regions().mmptr = 3;
        EXPECT_EQ(decode(w, buffer, 0, 10, 1), err::damaged);
        EXPECT_EQ(regions().mmptr, 0);
    }
    {
        SCOPED_TRACE("ndist 3 with the fixed set: refused right after nrows");
        PayloadWriter w;
        w.header(3, 0);
        EXPECT_EQ(decode(w, buffer, 0, 10), err::damaged);
        EXPECT_EQ(read_bits(8), marker);
    }
    {
        SCOPED_TRACE("damaged code-length set");
        PayloadWriter w;
        w.header(2, 1);
        w.bits.put(18, 5);
        EXPECT_EQ(decode(w, buffer, 0, 10), err::damaged);
    }
    for (int len : {4, 2}) {
        SCOPED_TRACE("ndist 1, match length " + std::to_string(len));
        PayloadWriter w;
        w.header(1, 0);
        w.use_row(fixed_row(false));
        w.literals({'a'});
        w.length(static_cast<uint32_t>(len));
        if (len == 2)
            w.bits.put(0, 4);  // what a distance of alphabet 1 would look like
        else
            w.distance(0, 2);
        EXPECT_EQ(decode(w, buffer, 0, 5), len == 2 ? err::damaged : 5);
    }
}

TEST_F(LzTest, RegionListHoldsAtMost1024Entries)
{
    for (int switches : {1024, 1025}) {
        SCOPED_TRACE(switches);
        PayloadWriter w;
        w.header(2, 0);
        w.use_row(fixed_row(false));
        for (int i = 0; i < switches; ++i)
            w.filter_switch(0);
        w.literals({'e'});
        std::vector<uint8_t> buffer(1, untouched);
        EXPECT_EQ(decode(w, buffer, 0, 1, 1), switches == 1024 ? 1 : err::damaged);
    }
    {
        SCOPED_TRACE("full list left by an earlier block");
        PayloadWriter w;
        w.header(2, 0);
        w.use_row(fixed_row(false));
        w.filter_switch(0);
        regions().mmptr = 1024;
        std::vector<uint8_t> buffer(1, untouched);
        EXPECT_EQ(decode(w, buffer, 0, 1, 0), err::damaged);
        EXPECT_EQ(regions().mmptr, 1024);
    }
}

TEST_F(LzTest, StopsOnceTheReaderFeedsBytesPastTheEndOfFile)
{
    // The file is 256 + 13 bytes; the last 13 bytes are eight skipped matches
    // (length 2, distance 1 at p = 0, 13 bits each), and the reader feeds
    // them again and again after the end.  Twelve region switches of 14 bits
    // and 144 skipped matches bring the first read to a symbol boundary.
    PayloadWriter w;
    w.header(2, 0);
    w.use_row(fixed_row(false));
    for (int i = 0; i < 12; ++i)
        w.filter_switch(0);
    for (int i = 0; i < 144 + 8; ++i) {
        w.length(2);
        w.distance(1, 2);
    }
    ASSERT_EQ(w.bits.bit_count(), 269u * 8);
    open_stream(w.bits.bytes());
    std::vector<uint8_t> buffer(1000, untouched);
    EXPECT_EQ(expand_lz(br(), regions(), buffer.data(), 0, 1000, 0), 0);
    EXPECT_GT(br().state().dcrefed, 64u);
    EXPECT_LT(br().state().dcrefed, 64u + 13u);
    EXPECT_EQ(regions().mmptr, 12);
}

// Arbitrary payloads: any result, but no fault, no hang and no write outside
// [start, start + count).
TEST_F(LzTest, RandomPayloadsStayInBounds)
{
    std::mt19937 rng(99);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<uint8_t> payload(1 + rng() % 600);
        for (uint8_t &b : payload)
            b = static_cast<uint8_t>(rng());
        // Mostly valid headers, so that decoding gets going.
        payload[0] = static_cast<uint8_t>((payload[0] & 0x03) | ((rng() % 4) << 2));
        if ((payload[0] & 3) == 0)
            payload[0] |= 2;
        open_stream(payload);
        const uint32_t start = rng() % 64;
        const uint32_t count = rng() % 3000;
        std::vector<uint8_t> buffer(start + count + 16, untouched);
        regions().mmptr = 0;
        const int result = expand_lz(br(), regions(), buffer.data(), start, count, static_cast<int>(trial % 2));
        ASSERT_LE(result, static_cast<int>(count));
        for (size_t i = start + count; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], untouched);
    }
}


TEST_F(LzTest, LongBlocksHandTheReaderBackWhereTheyEnded)
{
    // Longer blocks are decoded with bytes taken ahead of the reader; after
    // their last symbol, in the middle of a 256-byte read or near its end,
    // the reader stands right after it, as if it had read every field.
    for (const uint32_t count : {200u, 291u, 297u, 300u, 517u, 1000u}) {
        SCOPED_TRACE(count);
        PayloadWriter w;
        Model m;
        begin_with_literals(w, m, ramp(20, 7, 31));
        for (uint32_t i = 0; m.out.size() < count; ++i) {
            if (i % 4 == 0) {
                w.length(5);
                w.distance(0, 9, 1);  // distance 14
                m.copy(14, 5);
            } else {
                const std::vector<uint8_t> one{static_cast<uint8_t>(i * 37)};
                w.literals(one);
                m.literals(one);
            }
        }
        m.out.resize(count);
        std::vector<uint8_t> buffer(count, untouched);
        EXPECT_EQ(decode(w, buffer, 0, count), static_cast<int>(count));
        EXPECT_EQ(buffer, m.out);
        EXPECT_EQ(read_bits(8), marker);
    }
}
}  // namespace
