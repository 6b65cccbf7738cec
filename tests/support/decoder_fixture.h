// SPDX-License-Identifier: MIT
// Shared ground for the decoder unit tests: a fixture that makes a byte
// vector the archive stream, canonical codes worked out here independently
// of the decoder, and a writer of block-sorting payloads bit by bit (used by
// the block-sorting tests and by the framing tests, which embed such blocks
// in units).
//
// The block-sorting decoder's alignment step after the tables depends on how
// many bits the reader holds at that point, which follows from the refill
// rule and the reads made so far.  The payload writer replays those reads
// (FillSim) to find the bits that the step skips, and writes zeros there, so
// that the groups it writes next are read exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/reader_core.h"
#include "oxuw/bitwriter.h"

namespace testsupport {

// A fresh reader core per stream: its input is a byte vector held here.
class ArchiveStreamTest : public ::testing::Test {
protected:
    // Starts with a core over an empty input, so that a test may set up
    // state before it opens its stream.
    void SetUp() override { open_file({}); }

    // Makes `bytes` the input of a fresh reader core (every part in its
    // start state), the archive stream positioned at `offset`.
    void open_file(const std::vector<uint8_t> &bytes, long offset = 0);

    // As open_file, then empties the bit reader.
    void open_stream(const std::vector<uint8_t> &bytes, long offset = 0);

    oxu::ReaderCore &core() { return *core_; }
    oxu::BitReader &br() { return core_->bits; }
    oxu::RegionList &regions() { return core_->regions; }
    oxu::UnitDecoder &unit() { return core_->unit; }

    // The bit reader's operations, as the decoders call them.
    uint32_t need_bits(int n) { return br().need_bits(n); }
    uint32_t read_bits(int n) { return br().read_bits(n); }
    void drop_bits(int n) { br().drop_bits(n); }
    int unstore(uint8_t *dest, int count) { return br().unstore(dest, count); }

    std::vector<uint8_t> bytes_;  // the input; may be patched in place (never resized)
    std::unique_ptr<oxu::ReaderCore> core_;
};

// The low `len` bits of `code` in reverse order.
uint32_t reverse_bits(uint32_t code, int len);

// Canonical codes of one alphabet (lengths 0..16, 0: no code), bit-reversed
// over their lengths so that BitWriter::put sends the first bit first.
std::vector<uint32_t> canonical_words(const uint8_t *lengths, size_t count);
std::vector<uint32_t> canonical_words(const std::vector<uint8_t> &lengths);

namespace blocksort {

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

// Writes a block's payload behind what `w` holds; `sim` has replayed the
// reads of what `w` holds, from the reader's reset on.
Written put_payload(oxuw::BitWriter &w, FillSim &sim, const BlockSpec &spec);

// Lengths 3..16 (a prefix code, not complete) in a pattern set by variant.
std::vector<uint8_t> mixed_lengths(int variant);

// 258 lengths of 9 bits.
std::vector<uint8_t> flat_lengths();

// The symbols of a block: forward transform with a sentinel that sorts
// first, move-to-front, and runs of the front byte in bijective base 2.
std::vector<int> forward_symbols(const std::vector<uint8_t> &block);

// A one-table payload for `block` (bias 0) following a block header already
// in w, after whose reads the reader holds `held` bits.
void put_simple_payload(oxuw::BitWriter &w, int held, const std::vector<uint8_t> &block);

}  // namespace blocksort
// One member decoded by the core's unit decoder, as a line that tests
// compare between runs: name, result code, CRC register, whether the unit
// ran out, and the member's bytes.
std::string decode_member_line(oxu::ReaderCore &core, const oxu::Entry &entry);

}  // namespace testsupport
