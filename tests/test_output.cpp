// SPDX-License-Identifier: MIT
// Output stage: untranslation of call operands, piece by piece, with the CRC
// over the written bytes.  Piecewise results are compared with a whole-member
// transform written here from the format's rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/crc.h"
#include "common/errors.h"
#include "decode/output.h"

using namespace oxu;

namespace {

using Bytes = std::vector<uint8_t>;

// The whole-member transform: one scan from offset 0.
Bytes reference_transform(const Bytes &in, int width)
{
    Bytes out = in;
    const uint32_t total = static_cast<uint32_t>(in.size());
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != 0xE8 || i + width >= in.size()) {
            ++i;
            continue;
        }
        const uint32_t p = static_cast<uint32_t>(i + 1);
        uint32_t v = 0;
        for (int k = 0; k < width; ++k)
            v |= static_cast<uint32_t>(in[i + 1 + k]) << (8 * k);
        uint32_t t;
        if (width == 2) {
            t = (v - p) & 0xFFFF;
        } else {
            const int64_t sv = static_cast<int32_t>(v);
            if (sv < 0 && sv >= -static_cast<int64_t>(p))
                t = static_cast<uint32_t>(static_cast<int64_t>(total) - sv - p - 1);
            else if (v < total)
                t = v - p;
            else
                t = v;
        }
        for (int k = 0; k < width; ++k)
            out[i + 1 + k] = static_cast<uint8_t>(t >> (8 * k));
        i += 1 + width;
    }
    return out;
}

uint32_t bitwise_crc(const Bytes &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The register after `n` bytes by the bit-wise rule, from `crc`.
uint32_t bitwise_register(const uint8_t *data, size_t n, uint32_t crc)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

TEST(BlockCrc, EqualsTheBitwiseRuleForEveryLengthAndPlace)
{
    // Every length up to well past the folding routes' thresholds and step
    // sizes (64, 128 and 256 bytes), some long ones, at every alignment,
    // from two registers; and any split of a run into two calls.
    std::mt19937 rng(2024);
    Bytes data(5000);
    for (auto &b : data)
        b = static_cast<uint8_t>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 700; ++n)
        lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 1151u, 4000u, 4990u})
        lengths.push_back(n);
    for (uint32_t start : {0xFFFFFFFFu, 0x12345678u}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            for (size_t n : lengths) {
                ASSERT_EQ(block_crc(data.data() + offset, n, start),
                          bitwise_register(data.data() + offset, n, start))
                    << "length " << n << " offset " << offset;
            }
        }
    }
    const uint32_t whole = bitwise_register(data.data(), 3000, 0xFFFFFFFFu);
    for (size_t split = 0; split <= 3000; split += 7)
        ASSERT_EQ(block_crc(data.data() + split, 3000 - split,
                            block_crc(data.data(), split, 0xFFFFFFFFu)),
                  whole)
            << "split at " << split;
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override { stage_.out = &sink_; }

    // Feeds the member in pieces of the given lengths (summing to its size)
    // as decomp would, and returns 0 or the first failure.
    int feed(const Bytes &member, const std::vector<int> &pieces, int width)
    {
        stage_.e8t = width;
        stage_.e8extra = 0;
        stage_.crc = 0xFFFFFFFFu;
        const uint32_t total = static_cast<uint32_t>(member.size());
        uint32_t pos = 0;
        for (int len : pieces) {
            const int last = pos + len == total ? 1 : 0;
            int result = stage_.e8ut_crc_write(member.data() + pos, len, pos, total, last);
            if (result < 0)
                return result;
            pos += static_cast<uint32_t>(len);
        }
        stage_.crc = ~stage_.crc;
        return 0;
    }

    // The bytes written since the last call.
    Bytes written()
    {
        Bytes bytes;
        bytes.swap(out_);
        return bytes;
    }

    Bytes out_;
    oxu::FunctionSink sink_{[this](const uint8_t *data, size_t n) {
        out_.insert(out_.end(), data, data + n);
        return true;
    }};
    oxu::OutputStage stage_;
};

Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST_F(OutputTest, ThirtyTwoBitOperandsByTheTable)
{
    // total 100, operand at member offset 10 (the 0xE8 at 9).
    struct Case {
        int32_t stored;
        int32_t expected;
    };
    const Case cases[] = {{50, 40}, {0, -10}, {-1, 90}, {-10, 99}, {-11, -11}, {100, 100}};
    for (const Case &c : cases) {
        Bytes member(100, 0x11);
        member[9] = 0xE8;
        const Bytes v = le32(static_cast<uint32_t>(c.stored));
        std::copy(v.begin(), v.end(), member.begin() + 10);
        ASSERT_EQ(feed(member, {100}, 4), 0);
        Bytes got = written();
        Bytes expected = member;
        const Bytes t = le32(static_cast<uint32_t>(c.expected));
        std::copy(t.begin(), t.end(), expected.begin() + 10);
        EXPECT_EQ(got, expected) << "stored " << c.stored;
        EXPECT_EQ(stage_.crc, bitwise_crc(expected)) << "the CRC covers the translated bytes";
    }
}

TEST_F(OutputTest, SixteenBitOperandsUseTheOffsetModulo65536)
{
    Bytes member(70000, 0x00);
    member[65539] = 0xE8;  // operand at 65540 -> P taken as 4
    member[65540] = 0x10;
    member[65541] = 0x00;
    member[100] = 0xE8;  // operand at 101: 0x0003 - 101 wraps
    member[101] = 0x03;
    member[102] = 0x00;
    ASSERT_EQ(feed(member, {70000}, 2), 0);
    Bytes got = written();
    EXPECT_EQ(got[65540], 0x0C);
    EXPECT_EQ(got[65541], 0x00);
    EXPECT_EQ(got[101], static_cast<uint8_t>((3 - 101) & 0xFF));
    EXPECT_EQ(got[102], static_cast<uint8_t>(((3 - 101) & 0xFFFF) >> 8));
    EXPECT_EQ(got, reference_transform(member, 2));
}

TEST_F(OutputTest, OperandBytesAreNeverOpcodes)
{
    // E8 E8 00 00 00: the second E8 is the low operand byte of the first.
    Bytes member(300, 0x90);
    member[1] = member[2] = 0xE8;
    member[3] = member[4] = member[5] = 0x00;
    ASSERT_EQ(feed(member, {300}, 4), 0);
    Bytes expected = member;
    const Bytes t = le32(0xE8 - 2);
    std::copy(t.begin(), t.end(), expected.begin() + 2);
    EXPECT_EQ(written(), expected);
}

TEST_F(OutputTest, CallsNearTheMemberEndStayUnchanged)
{
    for (int width : {2, 4}) {
        for (int after = 0; after < width; ++after) {
            Bytes member = {0x01, 0x02, 0xE8};
            for (int k = 0; k < after; ++k)
                member.push_back(0x05);
            for (size_t split = 1; split < member.size(); ++split) {
                const int first = static_cast<int>(split);
                ASSERT_EQ(feed(member, {first, static_cast<int>(member.size()) - first}, width), 0);
                EXPECT_EQ(written(), member) << "width " << width << " split " << split;
                EXPECT_EQ(stage_.crc, bitwise_crc(member));
                EXPECT_EQ(stage_.e8extra, 0) << "the last piece leaves nothing carried";
            }
        }
    }
}

TEST_F(OutputTest, CarriedCallIsCompletedByTinyPieces)
{
    // An E8 ends the first piece; its operand arrives in pieces of 1 to 3.
    for (int width : {2, 4}) {
        for (int step = 1; step <= 3; ++step) {
            Bytes member = {0x33, 0x44, 0xE8, 0x40, 0x00, 0x00, 0x00, 0x77, 0xE8, 0x01, 0x02};
            std::vector<int> pieces = {3};
            int left = static_cast<int>(member.size()) - 3;
            while (left > 0) {
                pieces.push_back(std::min(step, left));
                left -= pieces.back();
            }
            ASSERT_EQ(feed(member, pieces, width), 0);
            const Bytes expected = reference_transform(member, width);
            EXPECT_EQ(written(), expected) << "width " << width << " step " << step;
            EXPECT_EQ(stage_.crc, bitwise_crc(expected));
        }
    }
}

TEST_F(OutputTest, NothingIsWrittenOfACarriedCallUntilItsOperandArrives)
{
    Bytes member = {0x10, 0x20, 0xE8, 0x05, 0x00, 0x00, 0x00};
    stage_.e8t = 4;
    stage_.e8extra = 0;
    stage_.crc = 0xFFFFFFFFu;
    ASSERT_EQ(stage_.e8ut_crc_write(member.data(), 3, 0, 7, 0), 0);
    EXPECT_EQ(stage_.e8extra, 1);
    EXPECT_EQ(stage_.e8buf[0], 0xE8);
    EXPECT_EQ(out_.size(), 2u);
    ASSERT_EQ(stage_.e8ut_crc_write(member.data() + 3, 4, 3, 7, 1), 0);
    stage_.crc = ~stage_.crc;
    const Bytes expected = {0x10, 0x20, 0xE8, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(stage_.crc, bitwise_crc(expected));
}

TEST_F(OutputTest, TranslatorsReportTheirOvershootOfTheLimit)
{
    const uint8_t data[] = {0x00, 0xE8, 0x01, 0x02, 0x03, 0x04, 0x00};
    stage_.crc = 0xFFFFFFFFu;
    EXPECT_EQ(stage_.e8ut_crc_wr32(data, 2, 0, 100), 4);  // E8 at 1, operand 2..5
    EXPECT_EQ(stage_.e8ut_crc_wr16(data, 2, 0), 2);       // operand 2..3
    EXPECT_EQ(stage_.e8ut_crc_wr32(data, 1, 0, 100), 0);
    EXPECT_EQ(stage_.e8ut_crc_wr16(data, -1, 0), 1);  // nothing scanned
    EXPECT_EQ(stage_.e8ut_crc_wr32(data, 0, 0, 100), 0);
}

TEST_F(OutputTest, RandomPieceSplitsMatchTheWholeMemberTransform)
{
    // With the stage's own staging size, and with tiny ones, whose
    // runs end among dense calls (one shorter than a scan block, one with a
    // scan block and a tail).
    for (int staging_size : {oxu::default_staging_size, 40, 100}) {
        stage_.staging_size = staging_size;
        std::mt19937 rng(12345);
        const size_t sizes[] = {1, 2, 3, 4, 5, 6, 9, 17, 100, 1000, 40000};
        for (int width : {2, 4}) {
            for (size_t size : sizes) {
                for (int round = 0; round < 30; ++round) {
                    Bytes member(size);
                    // Many calls, runs of E8, and small operands that take
                    // every branch of the 32-bit rule.
                    for (auto &b : member) {
                        const uint32_t r = rng() % 8;
                        b = r < 3 ? 0xE8 : r < 5 ? 0xFF : r < 6 ? 0x00 : static_cast<uint8_t>(rng());
                    }
                    std::vector<int> pieces;
                    size_t left = size;
                    const uint32_t max_piece = round % 3 == 0 ? 4 : round % 3 == 1 ? 12 : 20000;
                    while (left > 0) {
                        size_t n = 1 + rng() % max_piece;
                        if (n > left)
                            n = left;
                        pieces.push_back(static_cast<int>(n));
                        left -= n;
                    }
                    ASSERT_EQ(feed(member, pieces, width), 0);
                    const Bytes expected = reference_transform(member, width);
                    ASSERT_EQ(written(), expected)
                        << "staging " << staging_size << " width " << width << " size " << size;
                    ASSERT_EQ(stage_.crc, bitwise_crc(expected));
                }
            }
        }
    }
}

// The pieces a translated member reaches its file in decide where the
// writes fall, and so where a full disk is met between two blocks' decoding:
// runs of 16,383 bytes less the operand width, one longer by the operand
// of a call at its last position, then the member's last bytes.
TEST_F(OutputTest, TranslatedBytesReachTheSinkInRunsOfAFixedSize)
{
    struct Case {
        const char *name;
        int width;
        int call_at;  // -1: no call
        std::vector<size_t> writes;
    };
    const Case cases[] = {
        {"no call, 4-byte operands", 4, -1, {16379, 16379, 7238, 4}},
        {"no call, 2-byte operands", 2, -1, {16381, 16381, 7236, 2}},
        {"a call at a run's last position", 4, 16378, {16383, 16379, 7234, 4}},
        {"a call whose operand crosses a run's end", 4, 16377, {16382, 16379, 7235, 4}},
        {"a call whose operand ends with the run", 4, 16374, {16379, 16379, 7238, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes member(40000, 0x41);
        if (c.call_at >= 0)
            member[static_cast<size_t>(c.call_at)] = 0xE8;
        std::vector<size_t> writes;
        oxu::FunctionSink recording([&](const uint8_t *, size_t n) {
            writes.push_back(n);
            return true;
        });
        stage_.out = &recording;
        ASSERT_EQ(feed(member, {static_cast<int>(member.size())}, c.width), 0);
        EXPECT_EQ(writes, c.writes);
    }
}

TEST_F(OutputTest, CallsAcrossStagingRunBoundaries)
{
    // Calls placed around the ends of the translators' runs (the staging
    // size less the operand width), whole and split there: with the stage's
    // own size and tiny ones.
    for (int staging_size : {oxu::default_staging_size, 40, 100}) {
        stage_.staging_size = staging_size;
        for (int width : {2, 4}) {
            const int run = staging_size - width;
            const int size = 2 * (run + 4) + 64;
            for (int at = run - 6; at <= run + 3; ++at) {
                Bytes member(static_cast<size_t>(size), 0x41);
                member[at] = 0xE8;
                member[at + 1] = 0x20;
                member[2 * at] = 0xE8;
                member[2 * at + 2] = 0x01;
                const Bytes expected = reference_transform(member, width);
                ASSERT_EQ(feed(member, {size}, width), 0);
                EXPECT_EQ(written(), expected)
                    << "staging " << staging_size << " width " << width << " at " << at;
                ASSERT_EQ(feed(member, {at + 1, size - at - 1}, width), 0);
                EXPECT_EQ(written(), expected)
                    << "staging " << staging_size << " width " << width << " split after " << at;
            }
        }
    }
}

TEST_F(OutputTest, WriteFailureIsReported)
{
    oxu::FunctionSink refusing([](const uint8_t *, size_t) { return false; });
    stage_.out = &refusing;
    Bytes member(50, 0x22);
    member[10] = 0xE8;
    stage_.e8t = 4;
    stage_.e8extra = 0;
    EXPECT_EQ(stage_.e8ut_crc_write(member.data(), 50, 0, 50, 1), err::write_failed);
    stage_.e8extra = 0;
    // Only the tail is written (the translator scans nothing).
    EXPECT_EQ(stage_.e8ut_crc_write(member.data(), 3, 0, 3, 1), err::write_failed);
}

}  // namespace
