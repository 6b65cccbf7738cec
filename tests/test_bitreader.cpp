// SPDX-License-Identifier: MIT
// Bit reader: bit order, the exact refill rule, stored-data positioning and
// the feeding past the end of the file.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/bitreader.h"
#include "support/decoder_fixture.h"

using namespace oxu;

namespace {

using BitReaderTest = testsupport::ArchiveStreamTest;

TEST_F(BitReaderTest, FieldsTakeBitsLeastSignificantFirst)
{
    open_stream({0xB5, 0x01});
    EXPECT_EQ(read_bits(3), 5u);
    EXPECT_EQ(read_bits(4), 6u);
    EXPECT_EQ(read_bits(5), 3u);  // bit 7 of the first byte, then bits 0..3 of the second
}

TEST_F(BitReaderTest, RefillOnlyWhenShortThenToAtLeast25Bits)
{
    open_stream({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
    need_bits(1);
    EXPECT_EQ(br().state().bitpos, 32);  // four bytes right after init_getbits
    EXPECT_EQ(br().state().bitbuf, 0x04030201u);
    read_bits(4);
    read_bits(1);
    read_bits(20);
    EXPECT_EQ(br().state().bitpos, 7);
    need_bits(20);  // 7 held: three more bytes
    EXPECT_EQ(br().state().bitpos, 31);
    EXPECT_EQ(br().state().dcsrc, 7u);

    // Enough bits held: nothing is fetched, however few stay buffered.
    need_bits(31);
    EXPECT_EQ(br().state().bitpos, 31);
    EXPECT_EQ(br().state().dcsrc, 7u);
}

TEST_F(BitReaderTest, NoFetchWhenHeldEvenWithBufferExhausted)
{
    open_stream({0xAA, 0xBB, 0xCC, 0xDD});
    need_bits(1);
    ASSERT_EQ(br().state().dcsrc, br().state().dcend);
    const uint32_t held = br().state().bitbuf;
    EXPECT_EQ(need_bits(25), held);
    EXPECT_EQ(br().state().bitpos, 32);
    EXPECT_EQ(br().state().dcrefed, 0u);
}

TEST_F(BitReaderTest, RefillAddsOntoBitsLeftAboveTheCount)
{
    // The block-sorting decoder's alignment lowers the count and leaves the
    // bits above it; the next refill adds the new byte onto them.
    open_stream({0xFF, 0xFF, 0xFF, 0xFF, 0x81});
    need_bits(1);
    drop_bits(8);  // 24 bits held: 0x00FFFFFF
    oxu::BitReaderState lowered = br().state();
    lowered.bitpos -= 4;
    br().restore(lowered);
    need_bits(25);
    EXPECT_EQ(br().state().bitpos, 28);
    EXPECT_EQ(br().state().bitbuf, 0x00FFFFFFu + (0x81u << 20));
}

TEST_F(BitReaderTest, UnstoreResumesAtFirstByteBoundaryAfterConsumedBits)
{
    struct Case {
        int bits_read;
        int expected_offset;
    };
    const Case cases[] = {{0, 0}, {13, 2}, {16, 2}, {1, 1}, {24, 3}, {31, 4}, {40, 5}};
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits_read);
        for (long block_start : {0L, 250L}) {
            open_stream(bytes, block_start);
            for (int left = c.bits_read; left > 0; left -= 8)
                read_bits(left < 8 ? left : 8);
            uint8_t stored[4] = {};
            ASSERT_EQ(unstore(stored, 4), 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(stored[i], bytes[static_cast<size_t>(block_start + c.expected_offset + i)]);
        }
    }
}

TEST_F(BitReaderTest, UnstoreReportsShortReadAtEndOfFile)
{
    open_stream({1, 2, 3, 4, 5, 6});
    read_bits(8);
    uint8_t stored[10] = {};
    EXPECT_EQ(unstore(stored, 10), 5);
    EXPECT_EQ(stored[0], 2);
    EXPECT_EQ(stored[4], 6);
}

TEST_F(BitReaderTest, EndOfFileFeedsTheLastReadAgainAndCountsIt)
{
    open_stream({0x11, 0x22, 0x33});
    EXPECT_EQ(need_bits(1), 0x11332211u);  // the fourth byte is the first again
    EXPECT_EQ(br().state().dcrefed, 1u);
    const uint8_t expected[] = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11};
    open_stream({0x11, 0x22, 0x33});
    for (uint8_t byte : expected)
        EXPECT_EQ(read_bits(8), byte);
    // Three refills of four bytes: 12 bytes fed, 9 of them again.
    EXPECT_EQ(br().state().dcrefed, 9u);
}

TEST_F(BitReaderTest, EmptyReadFeedsTheBuffersFirstByte)
{
    open_stream({0x5A, 0x77});
    read_bits(16);
    // The next block lies at the very end: the read returns nothing, and the
    // first byte of the earlier read is fed each time.
    core().archfile.seek(2);
    br().init_getbits();
    EXPECT_EQ(need_bits(8), 0x5A5A5A5Au);
    EXPECT_EQ(br().state().dcrefed, 4u);

    open_stream({});  // a fresh reader: the buffer is zero
    EXPECT_EQ(need_bits(25), 0u);
    EXPECT_EQ(br().state().dcrefed, 4u);
}

// Reads a long stream with fields of every width, checking each value and
// the accumulator count against a byte-at-a-time model of the refill rule,
// across buffer boundaries and on past the end of the file.
TEST_F(BitReaderTest, MatchesByteAtATimeModelOverLongStream)
{
    std::mt19937 rng(12345);
    std::vector<uint8_t> bytes(1000);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(rng());
    open_stream(bytes);

    // The bytes the reader feeds: the file, then its last 256-byte read
    // (1000 = 3 * 256 + 232) again and again.
    auto fed_byte = [&](size_t index) {
        if (index < bytes.size())
            return bytes[index];
        return bytes[768 + (index - bytes.size()) % 232];
    };
    size_t bit = 0;     // stream position of the next unconsumed bit
    size_t fetched = 0; // bytes moved into the accumulator
    int pos = 0;
    for (int step = 0; step < 4000; ++step) {
        const int n = 1 + static_cast<int>(rng() % 25);
        if (pos < n) {
            while (pos <= 24) {
                ++fetched;
                pos += 8;
            }
        }
        uint32_t expected = 0;
        for (int i = 0; i < n; ++i)
            expected |= static_cast<uint32_t>((fed_byte((bit + i) / 8) >> ((bit + i) % 8)) & 1) << i;
        ASSERT_EQ(read_bits(n), expected) << "step " << step;
        bit += n;
        pos -= n;
        ASSERT_EQ(br().state().bitpos, pos);
    }
    ASSERT_GT(fetched, bytes.size());
    EXPECT_EQ(br().state().dcrefed, fetched - bytes.size());
}

}  // namespace

// A state taken from one reader and put into another over the same input
// (at the same stream position) makes it read exactly what the first reads
// next, also past the end of the file, where the window's old bytes are
// fed; and two readers compare equal exactly while they would.
TEST_F(BitReaderTest, RestoredStateReadsWhatTheOriginalReads)
{
    const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    open_stream(bytes);
    read_bits(13);
    const oxu::BitReaderState taken = br().state();
    const int64_t position = core().archfile.tell();

    oxu::ArchiveStream other_stream(oxu::Input::from_memory(bytes_.data(), bytes_.size()));
    other_stream.seek(position);
    oxu::FaultRecorder faults;
    oxu::BitReader other(other_stream, faults);
    EXPECT_NE(other.state(), taken);
    other.restore(taken);
    EXPECT_EQ(other.state(), taken);
    for (int n : {7, 20, 25, 3, 25, 25}) {
        ASSERT_EQ(other.read_bits(n), read_bits(n)) << n;
        ASSERT_EQ(other.state(), br().state());
    }
    EXPECT_GT(br().state().dcrefed, 0u);
    other.drop_bits(1);
    EXPECT_NE(other.state(), br().state());
}
