// SPDX-License-Identifier: MIT
// Multimedia filter: restoring the regions of a block, and re-filtering the
// bytes that stay as history.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decode/mmfilter.h"

using namespace oxu;

namespace {

// Packs a list entry with the region's start position in the low 24 bits and its distance in the
// top 8, so positions stay below 2^24 and distances below 256. Here << binds tighter than |.
uint32_t entry(uint32_t position, uint32_t distance)
{
    return position | distance << 24;
}

// The fixture holds the region list and the block-buffer state that redo_mm reads. Call set_list
// before reverse or redo, and use_block_buffer before redo.
class MmFilterTest : public ::testing::Test {
protected:

    void set_list(const std::vector<uint32_t> &entries)
    {
        std::copy(entries.begin(), entries.end(), regions_.mmlist);
        // mmptr is the count of live entries and later slots of mmlist are ignored, so a shorter
        // list fully replaces a longer one left by an earlier case.
        regions_.mmptr = static_cast<int>(entries.size());
    }

    // Makes buffer the block buffer, block ending at `block_end`.
    void use_block_buffer(std::vector<uint8_t> &buffer, uint32_t block_end)
    {
        blockbuffer_ = buffer.data();
        // exmemory_ is the index of the buffer's last byte, not its size: a 4-byte buffer gives 3.
        exmemory_ = static_cast<uint32_t>(buffer.size()) - 1;
        blockstart_ = block_end;
    }

    void reverse(uint8_t *buffer, uint32_t end) { reverse_mm(regions_, buffer, end); }
    void redo(uint32_t keep) { redo_mm(regions_, blockbuffer_, exmemory_, blockstart_, keep); }

    RegionList regions_;
    uint8_t *blockbuffer_ = nullptr;
    uint32_t exmemory_ = 0;
    uint32_t blockstart_ = 0;
};

// Reverse adds to each byte the already restored byte one back: 1+0x0A=0x0B, 1+0x0B=0x0C,
// 1+0x0C=0x0D. Redo with keep 2 subtracts again over the last two bytes only: 0x0D-0x0C and
// 0x0C-0x0B give 1 and 1.
TEST_F(MmFilterTest, ReverseThenRedoKeptBytes)
{
    std::vector<uint8_t> buffer{0x0A, 0x01, 0x01, 0x01};
    set_list({entry(1, 1)});
    reverse(buffer.data(), 4);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    use_block_buffer(buffer, 4);
    redo(2);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x0A, 0x0B, 0x01, 0x01}));
}

TEST_F(MmFilterTest, ReverseRegions)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> list;
        std::vector<uint8_t> before;
        uint32_t end;
        std::vector<uint8_t> after;
    };
    // Each region runs from its position to the next entry's position or to the end. For example,
    // entry(0,3) on {1,2,3,4,5} leaves bytes 0 to 2 as they are because they add the 0 read before
    // the buffer; byte 3 becomes 4+1=5 and byte 4 becomes 5+2=7.
    const Case cases[] = {
        {"no entry", {}, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
        {"distance 0 ends the region before it", {entry(1, 1), entry(3, 0)},
         {0x0A, 1, 1, 1, 1}, 5, {0x0A, 0x0B, 0x0C, 1, 1}},
        {"same position twice: the second applies", {entry(1, 2), entry(1, 1)},
         {0x0A, 1, 1, 1}, 4, {0x0A, 0x0B, 0x0C, 0x0D}},
        {"region reading history bytes", {entry(2, 2)}, {0x10, 0x20, 0x05, 0x05}, 4,
         {0x10, 0x20, 0x15, 0x25}},
        {"before the buffer reads 0", {entry(0, 3)}, {1, 2, 3, 4, 5}, 5, {1, 2, 3, 5, 7}},
        {"wraps modulo 256", {entry(1, 1)}, {0xF0, 0x20}, 2, {0xF0, 0x10}},
        {"regions with different distances", {entry(1, 1), entry(3, 2)},
         {5, 1, 1, 1, 1, 1}, 6, {5, 6, 7, 7, 8, 8}},
        {"nothing at or after the end", {entry(1, 1), entry(9, 1)}, {5, 1, 1, 1, 1, 1}, 3,
         {5, 6, 7, 1, 1, 1}},
        {"positions out of order: the first region is empty", {entry(4, 1), entry(2, 1)},
         {5, 1, 1, 1, 1, 1}, 6, {5, 1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_list(c.list);
        std::vector<uint8_t> buffer = c.before;
        reverse(buffer.data(), c.end);
        EXPECT_EQ(buffer, c.after);
    }
}

// Reverse gives 1+9=10, 2+10=12 and 3+12=15, then with distance 3 gives 4+10=14, 5+12=17 and
// 6+15=21. Keep 5 means the bytes from index 2 on, so region [4,7) is undone whole and [1,4) only
// down to index 2, which leaves 10 at index 1.
TEST_F(MmFilterTest, RedoStopsAtTheRegionReachingTheHistoryStart)
{
    // Two regions; keep 2 touches only the last two bytes, keep >= the block
    // end refilters both regions down to their starts.
    const std::vector<uint8_t> filtered{9, 1, 2, 3, 4, 5, 6};
    const std::vector<uint32_t> list{entry(1, 1), entry(4, 3)};
    struct Case {
        uint32_t keep;
        std::vector<uint8_t> expected;
    };
    std::vector<uint8_t> restored = filtered;
    set_list(list);
    reverse(restored.data(), 7);
    ASSERT_EQ(restored, (std::vector<uint8_t>{9, 10, 12, 15, 14, 17, 21}));
    const Case cases[] = {
        {0, restored},
        {2, {9, 10, 12, 15, 14, 5, 6}},
        {5, {9, 10, 2, 3, 4, 5, 6}},
        {7, filtered},
        {100, filtered},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keep);
        std::vector<uint8_t> buffer = restored;
        use_block_buffer(buffer, 7);
        redo(c.keep);
        EXPECT_EQ(buffer, c.expected);
    }
}

// blockstart_ 4 ends the only region there: 4-3, 3-2 and 2-1 each give 1, and indices 4 and 5 keep
// 5 and 6.
TEST_F(MmFilterTest, RedoEndsTheLastRegionAtTheBlockEnd)
{
    // A block that decoded short: bytes past blockstart are left alone.
    std::vector<uint8_t> buffer{1, 2, 3, 4, 5, 6};
    set_list({entry(1, 1)});
    use_block_buffer(buffer, 4);
    redo(100);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 1, 1, 1, 5, 6}));
}

TEST_F(MmFilterTest, RedoPassesOverPositionsBeyondTheBuffer)
{
    // Entries left by a directory block may lie anywhere, in any order.
    std::vector<uint8_t> buffer{1, 2, 3, 4, 5, 6, 7, 8};
    // Regions are undone from the last entry back. [2,8) gives {1,2,1,1,1,1,1,1}, then [6,8)
    // subtracts 1 from the last two bytes.
    set_list({entry(6, 1), entry(0xFFFFFF, 2), entry(2, 1)});
    use_block_buffer(buffer, 8);
    redo(8);
    // The last region [2, 8) first, then the first one's [6, 0xFFFFFF) cut at
    // the buffer's end; the middle one lies wholly outside.
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 1, 1, 1, 1, 0, 0}));

    // No expectation follows, so this call only has to finish with a block end and keep past the
    // buffer's last index.
    blockstart_ = 50;  // beyond the buffer as well
    redo(50);
}

TEST_F(MmFilterTest, RedoUndoesReverseOverTheKeptBytes)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 500; ++trial) {
        SCOPED_TRACE(trial);
        const uint32_t size = 1 + rng() % 200;
        std::vector<uint8_t> filtered(size);
        for (uint8_t &b : filtered)
            b = static_cast<uint8_t>(rng());
        std::vector<uint32_t> positions(rng() % 12);
        for (uint32_t &p : positions)
            p = rng() % (size + 1);
        // Sorted positions give regions in order; unordered lists are covered by the cases above.
        std::sort(positions.begin(), positions.end());
        std::vector<uint32_t> list;
        for (uint32_t p : positions)
            list.push_back(entry(p, rng() % 8));
        set_list(list);

        std::vector<uint8_t> buffer = filtered;
        reverse(buffer.data(), size);
        const std::vector<uint8_t> restored = buffer;
        const uint32_t keep = rng() % (size + 10);
        use_block_buffer(buffer, size);
        redo(keep);
        // A keep beyond size covers the whole block. Bytes before first_kept must stay restored,
        // and from first_kept on they must return to their filtered values.
        const uint32_t first_kept = keep > size ? 0 : size - keep;
        for (uint32_t q = 0; q < size; ++q)
            ASSERT_EQ(buffer[q], q < first_kept ? restored[q] : filtered[q]) << "index " << q;
    }
}

}  // namespace
