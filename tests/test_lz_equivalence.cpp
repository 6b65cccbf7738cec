// SPDX-License-Identifier: MIT
// The LZ decoder against a plain one: the format's decoding written out
// step by step on the bit reader's own operations (need_bits, drop_bits) and
// the table-and-tree walk of the code structures, one byte at a time.  The
// decoder's fast forms (bytes taken ahead of the reader, two-level tables,
// chunked copies) must give the same bytes, result and region list, and
// leave the bit reader and the archive stream in the same state, on every
// input: real blocks of the writer, the same blocks damaged or cut short
// (so that they stop near the end of the file, where the reader reads its
// last bytes and feeds them again), and arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/errors.h"
#include "decode/codelengths.h"
#include "decode/huffman.h"
#include "decode/lz.h"
#include "decode/mmfilter.h"
#include "oxuw/bitwriter.h"
#include "oxuw/lz_encoder.h"
#include "platform/platform.h"
#include "support/decoder_fixture.h"

using namespace oxu;

namespace {

constexpr uint8_t untouched = 0xA5;

// One alphabet's structures as the format builds them, decoded by the
// format's procedure: peek w bits, the table, and for a negative entry a
// walk of the tree over the 16 bits peeked; drop the symbol's length.
struct PlainAlphabet {
    std::vector<int32_t> table;
    std::vector<std::array<int32_t, 2>> tree;
    const uint8_t *lengths = nullptr;
    int w = 0;

    void build(const uint8_t *row, int count, int width)
    {
        w = width;
        lengths = row;
        std::vector<uint32_t> codes(static_cast<size_t>(count));
        table.assign(size_t{1} << w, 0);
        tree.assign(static_cast<size_t>(count), {0, 0});
        make_codes(codes.data(), row, static_cast<unsigned>(count));
        make_decode_tables(table.data(), reinterpret_cast<int32_t(*)[2]>(tree.data()), codes.data(),
                           row, w, count);
    }

    int32_t decode(BitReader &br) const
    {
        int32_t e = table[br.need_bits(w) & ((1u << w) - 1)];
        if (e == huff_empty)
            return huff_empty;
        if (e < 0) {
            uint32_t bits = br.need_bits(16) >> w;
            int node = -e;
            for (;;) {
                e = tree[static_cast<size_t>(node)][bits & 1];
                bits >>= 1;
                if (e <= 0)
                    break;
                node = e;
            }
            if (e == huff_empty)
                return huff_empty;
            e = -e;
        }
        br.drop_bits(lengths[e]);
        return e;
    }
};

uint32_t read_field(BitReader &br, int n)
{
    const uint32_t v = br.need_bits(n) & ((1u << n) - 1);
    br.drop_bits(n);
    return v;
}

// The format's LZ block decoding, with the library's choices where the
// format leaves them open (a damaged block is refused as such; the block
// ends once the reader has fed more than 64 bytes past the end of the file).
int plain_expand_lz(BitReader &br, RegionList &regions, uint8_t *buffer, uint32_t start, uint32_t count,
                    int filter)
{
    static constexpr int offsets[3] = {288, 330, 344};
    static constexpr int sizes[3] = {42, 14, 28};
    if (filter)
        regions.mmptr = 0;
    const uint32_t ndist = read_field(br, 2);
    if (ndist == 0)
        return err::damaged;
    const int stride = ndist == 3 ? 372 : 344;
    const uint32_t nrows = read_field(br, 6);
    if (nrows == 0 && ndist == 3)
        return err::damaged;
    std::vector<uint8_t> lengths(nrows == 0 ? 344 : nrows * static_cast<size_t>(stride));
    const uint32_t limit = start + count;
    const int loaded = load_hcodes(br, lengths.data(), stride, static_cast<int>(nrows),
                                   static_cast<int>(std::min<uint32_t>(limit, 0x7FFFFFFF)));
    if (loaded < 0)
        return loaded;

    uint32_t rows_left = nrows == 0 ? 1 : nrows;
    uint32_t row = 0;
    bool need_row = true;
    PlainAlphabet main;
    PlainAlphabet dist[3];
    uint32_t p = start, lastdist = 0, prevdist = 0;
    while (p < limit) {
        if (br.state().dcrefed > 64)
            break;
        if (need_row) {
            if (rows_left == 0)
                break;
            const uint8_t *r = lengths.data() + static_cast<size_t>(row) * stride;
            main.build(r, 288, 9);
            for (uint32_t t = 0; t < ndist; ++t)
                dist[t].build(r + offsets[t], sizes[t], 7);
            ++row;
            --rows_left;
            need_row = false;
        }
        const int32_t s = main.decode(br);
        if (s == huff_empty)
            break;
        if (s < 256) {
            buffer[p++] = static_cast<uint8_t>(s);
            continue;
        }
        if (s == 256) {
            need_row = true;
            continue;
        }
        if (s == 287) {
            const uint32_t v = read_field(br, 3);
            if (regions.mmptr < 0 || regions.mmptr >= mmlist_size)
                return err::damaged;
            regions.mmlist[regions.mmptr++] = (p & 0xFFFFFF) | v << 24;
            continue;
        }
        uint32_t len;
        if (s <= 265) {
            len = static_cast<uint32_t>(s) - 255;
        } else if (s <= 285) {
            const int i = s - 266;
            const int extra = 1 + i / 4;
            uint32_t base = 11;
            for (int k = 0; k < i; ++k)
                base += 1u << (1 + k / 4);
            len = base + (br.need_bits(5) & ((1u << extra) - 1));
            br.drop_bits(extra);
        } else {
            len = 259 + read_field(br, 15);
        }
        const uint32_t t = len == 2 ? 1 : (len == 3 && ndist == 3) ? 2 : 0;
        if (t >= ndist)
            return err::damaged;
        const int32_t d = dist[t].decode(br);
        if (d == huff_empty)
            break;
        uint32_t distance;
        if (d == 0) {
            distance = lastdist;
        } else if (d == 1) {
            distance = prevdist;
            prevdist = lastdist;
            lastdist = distance;
        } else if (d <= 5) {
            distance = static_cast<uint32_t>(d) - 1;
        } else {
            const int k = d - 6, h = k / 2;
            const uint32_t base = (k % 2 == 0) ? (1u << (h + 2)) + 1 : 3 * (1u << (h + 1)) + 1;
            distance = base + (br.need_bits(18) & ((1u << (h + 1)) - 1));
            br.drop_bits(h + 1);
            prevdist = lastdist;
            lastdist = distance;
        }
        if (distance > p)
            continue;
        for (; len != 0 && p < limit; --len, ++p)
            buffer[p] = buffer[p - distance];
    }
    if (filter)
        reverse_mm(regions, buffer, limit);
    return static_cast<int>(p - start);
}

// Everything a decode leaves behind.
struct Outcome {
    int result = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint32_t> regions;
    uint32_t bitbuf = 0;
    int bitpos = 0;
    long src = 0, end = 0;
    int eof = 0;
    uint32_t refed = 0;
    uint8_t stale = 0;
    std::vector<uint8_t> window;
    int64_t stream_pos = 0;

    bool operator==(const Outcome &o) const
    {
        return result == o.result && buffer == o.buffer && regions == o.regions && bitbuf == o.bitbuf &&
               bitpos == o.bitpos && src == o.src && end == o.end && eof == o.eof && refed == o.refed &&
               stale == o.stale && window == o.window && stream_pos == o.stream_pos;
    }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "result " << o.result << ", bitbuf " << o.bitbuf << ", bitpos " << o.bitpos << ", src "
              << o.src << ", end " << o.end << ", eof " << o.eof << ", refed " << o.refed << ", stream at "
              << o.stream_pos << ", " << o.regions.size() << " regions";
}

class LzEquivalence : public testsupport::ArchiveStreamTest {
protected:
    // With a file on disk the stream reads ahead in windows of its own;
    // `primed` bytes are read through the stream just before the block, so
    // that the window begins that far before it.
    void use_disk(long primed)
    {
        from_disk_ = true;
        primed_ = primed;
    }

    void open_on_disk(const std::vector<uint8_t> &file, long offset)
    {
        const std::string path = ::testing::TempDir() + "lz_equivalence_input";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
            ASSERT_TRUE(out.good());
        }
        std::string error;
        platform::Handle handle = platform::open_for_reading(path, error);
        ASSERT_TRUE(handle.valid()) << error;
        core_.reset();
        core_ = std::make_unique<ReaderCore>(Input::from_file(std::move(handle)), ReaderOptions{});
        std::remove(path.c_str());
        core().geometry.archsize = static_cast<int64_t>(file.size());
        const long from = std::max(0L, offset - primed_);
        core().archfile.seek(from);
        std::vector<uint8_t> skipped(static_cast<size_t>(offset - from));
        core().archfile.read(skipped.data(), skipped.size());
        br().init_getbits();
    }

    // The buffer's bytes after the history differ from index to index,
    // instead of all being `untouched`.
    void use_patterned_buffer() { patterned_ = true; }

    bool from_disk_ = false;
    long primed_ = 0;
    bool patterned_ = false;

    // Decodes the block at `offset` of `file` both ways, with `history`
    // bytes of known history in front of `count` bytes, and compares.
    void compare(const std::vector<uint8_t> &file, long offset, uint32_t history, uint32_t count, int filter)
    {
        const Outcome plain = run(file, offset, history, count, filter, true);
        const Outcome fast = run(file, offset, history, count, filter, false);
        ASSERT_EQ(fast, plain) << "plain: " << plain;
    }

    Outcome run(const std::vector<uint8_t> &file, long offset, uint32_t history, uint32_t count, int filter,
                bool plain)
    {
        if (from_disk_) {
            open_on_disk(file, offset);
        } else {
            open_stream(file, offset);
        }
        regions().mmptr = 3;  // left by an earlier block
        Outcome o;
        o.buffer.assign(history + count + 64, untouched);
        if (patterned_)
            for (size_t i = history; i < o.buffer.size(); ++i)
                o.buffer[i] = static_cast<uint8_t>(i * 29 + 11);
        for (uint32_t i = 0; i < history; ++i)
            o.buffer[i] = static_cast<uint8_t>(i * 7 + 1);
        o.result = plain ? plain_expand_lz(br(), regions(), o.buffer.data(), history, count, filter)
                         : expand_lz(br(), regions(), o.buffer.data(), history, count, filter);
        if (regions().mmptr > 0)
            o.regions.assign(regions().mmlist, regions().mmlist + std::min(regions().mmptr, mmlist_size));
        const BitReaderState &b = br().state();
        o.bitbuf = b.bitbuf;
        o.bitpos = b.bitpos;
        o.src = b.dcsrc;
        o.end = b.dcend;
        o.eof = b.eof;
        o.refed = b.dcrefed;
        o.stale = b.dcstale;
        o.window.assign(b.dcbuffer, b.dcbuffer + dcbuffer_size);
        o.stream_pos = core().archfile.tell();
        return o;
    }
};

// Text with repeats, so that the writer uses matches of every kind.
std::vector<uint8_t> sample_text(std::mt19937 &rng, size_t len)
{
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        std::string w;
        for (int k = 2 + static_cast<int>(rng() % 8); k > 0; --k)
            w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    std::vector<uint8_t> data;
    while (data.size() < len) {
        if (rng() % 16 == 0) {
            for (int k = static_cast<int>(rng() % 40); k > 0; --k)
                data.push_back(static_cast<uint8_t>(rng()));  // noise: literals of long codes
        }
        const std::string &w = words[rng() % words.size() % (1 + rng() % words.size())];
        data.insert(data.end(), w.begin(), w.end());
        data.push_back(rng() % 9 == 0 ? '\n' : ' ');
    }
    data.resize(len);
    return data;
}

// Flips one bit in each of 1..max_flips random bytes of `file`.
void flip_random_bits(std::vector<uint8_t> &file, std::mt19937 &rng, uint32_t max_flips)
{
    for (uint32_t k = 1 + rng() % max_flips; k > 0; --k)
        file[rng() % file.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
}

std::vector<uint8_t> lz_payload(const std::vector<uint8_t> &data, const oxuw::LzOptions &options)
{
    oxuw::BitWriter out;
    oxuw::LzBlockInput in;
    in.data = data.data();
    in.len = static_cast<uint32_t>(data.size());
    oxuw::encode_lz_payload(out, in, options);
    return out.bytes();
}

// Whole blocks of the writer, in every coding choice, behind some bytes
// and followed by more; then cut at every length over the last 300 bytes,
// so that each stops at another point near the end of the file.
TEST_F(LzEquivalence, WriterBlocksWholeAndCutNearTheEnd)
{
    std::mt19937 rng(21);
    for (int variant = 0; variant < 6; ++variant) {
        SCOPED_TRACE(variant);
        oxuw::LzOptions options;
        options.ndist = variant % 3 + 1;
        options.rows = variant < 3 ? 0 : 4;
        options.fixed = variant == 5 ? 1 : 0;
        if (options.fixed == 1)
            options.ndist = 2;
        const std::vector<uint8_t> data = sample_text(rng, 6000 + 997 * static_cast<size_t>(variant));
        const std::vector<uint8_t> payload = lz_payload(data, options);
        const long offset = 17 + variant * 61;

        std::vector<uint8_t> file(static_cast<size_t>(offset), 0x3C);
        file.insert(file.end(), payload.begin(), payload.end());
        std::vector<uint8_t> whole = file;
        whole.insert(whole.end(), 700, 0x5A);
        compare(whole, offset, 0, static_cast<uint32_t>(data.size()), 1);
        compare(whole, offset, 0, static_cast<uint32_t>(data.size()) - 1000, 0);

        for (size_t cut = file.size() - std::min<size_t>(300, payload.size()); cut <= file.size(); ++cut) {
            SCOPED_TRACE(cut);
            compare(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(cut)), offset, 0,
                    static_cast<uint32_t>(data.size()), static_cast<int>(cut % 2));
        }
    }
}

// Blocks of several windows of input read from a file: the decoder runs on
// the stream's read-ahead window while it has the bytes, and where a
// window ends in the middle of a 256-byte read (the stream read other
// bytes before the block) it must read exactly as the reader does.  Whole,
// and cut over the last bytes.
TEST_F(LzEquivalence, LongBlocksFromAFile)
{
    std::mt19937 rng(2112);
    const std::vector<uint8_t> data = sample_text(rng, 600000);
    oxuw::LzOptions options;
    options.rows = 2;
    const std::vector<uint8_t> payload = lz_payload(data, options);
    ASSERT_GT(payload.size(), size_t{3} << 16);
    for (long primed : {0L, 1L, 100L, 255L}) {
        SCOPED_TRACE(primed);
        use_disk(primed);
        const long offset = 300;
        std::vector<uint8_t> file(static_cast<size_t>(offset), 0x3C);
        file.insert(file.end(), payload.begin(), payload.end());
        std::vector<uint8_t> whole = file;
        whole.insert(whole.end(), 500, 0x5A);
        compare(whole, offset, 0, static_cast<uint32_t>(data.size()), 1);
        for (size_t cut : {file.size(), file.size() - 7, file.size() - 200, file.size() - 70000}) {
            SCOPED_TRACE(cut);
            compare(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(cut)), offset, 0,
                    static_cast<uint32_t>(data.size()), 0);
        }
    }
}

// A block stopped by its byte count at many points, so that the reader
// stops at every position of a 256-byte read, the read's last byte too
// (the next read must not have happened yet), far from the end of the file.
TEST_F(LzEquivalence, StoppedAtEveryPointOfARead)
{
    std::mt19937 rng(1221);
    const std::vector<uint8_t> data = sample_text(rng, 40000);
    const std::vector<uint8_t> payload = lz_payload(data, oxuw::LzOptions{});
    std::vector<uint8_t> file(payload);
    file.insert(file.end(), 4000, 0x5A);
    for (uint32_t count = 20000; count < 28000; count += 3) {
        SCOPED_TRACE(count);
        compare(file, 0, 0, count, 0);
    }
}

// A block stopped just before, at and just after the end of each of many
// matches whose length has extra bits and whose distance has none (runs
// of period 1..4, after a few random literals, so that the reader holds
// every number of bits when it peeks at the length's field).  Whether that
// peek refills shows in the reader's count only until the next refill, so
// it is compared where the block stops right after the match.
TEST_F(LzEquivalence, StoppedAfterMatchesWithoutDistanceFields)
{
    std::mt19937 rng(5150);
    std::vector<uint8_t> data;
    std::vector<uint32_t> match_ends;
    while (match_ends.size() < 300) {
        for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k)
            data.push_back(static_cast<uint8_t>(rng()));
        const size_t period = 1 + rng() % 4;
        for (size_t i = 0; i < period; ++i)
            data.push_back(static_cast<uint8_t>(rng()));
        for (size_t i = 11 + rng() % 248; i > 0; --i)
            data.push_back(data[data.size() - period]);
        match_ends.push_back(static_cast<uint32_t>(data.size()));
    }
    const std::vector<uint8_t> payload = lz_payload(data, oxuw::LzOptions{});
    std::vector<uint8_t> file(payload);
    file.insert(file.end(), 600, 0x5A);
    for (const uint32_t end : match_ends) {
        for (uint32_t count = end - 1; count <= end + 1; ++count) {
            SCOPED_TRACE(count);
            compare(file, 0, 0, count, 0);
        }
    }
}

// The writer's blocks with bytes changed: damaged codes, distances and
// rows, wherever decoding then stops.
TEST_F(LzEquivalence, DamagedWriterBlocks)
{
    std::mt19937 rng(2121);
    const std::vector<uint8_t> data = sample_text(rng, 20000);
    oxuw::LzOptions options;
    options.rows = 3;
    const std::vector<uint8_t> payload = lz_payload(data, options);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<uint8_t> file = payload;
        flip_random_bits(file, rng, 4);
        if (trial % 3 == 0)
            file.resize(file.size() - rng() % 600);
        compare(file, 0, 1000, static_cast<uint32_t>(data.size()), static_cast<int>(trial % 2));
    }
}

// Blocks that stop early or copy with distance 0 leave the bytes after
// their output as the buffer held them, also where the decoder's copies ran
// ahead: here those bytes differ from one index to the next, so that a byte
// put back from the wrong place shows.
TEST_F(LzEquivalence, BytesAfterTheOutputAsTheBufferHeldThem)
{
    use_patterned_buffer();
    std::mt19937 rng(2424);
    const std::vector<uint8_t> data = sample_text(rng, 12000);
    oxuw::LzOptions options;
    options.rows = 2;
    const std::vector<uint8_t> payload = lz_payload(data, options);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<uint8_t> file = payload;
        flip_random_bits(file, rng, 3);
        compare(file, 0, trial % 2 == 0 ? 0 : 300, static_cast<uint32_t>(data.size()) + 100, 0);
    }
    for (int trial = 0; trial < 1000; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<uint8_t> file(1 + rng() % 1500);
        for (uint8_t &b : file)
            b = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : rng());
        file[0] = static_cast<uint8_t>(1 + rng() % 2);  // the fixed set
        compare(file, 0, rng() % 64, rng() % 5000, 0);
    }
}

// Arbitrary bytes after a header that gets decoding going: code-length sets
// that are incomplete, over-subscribed or not prefix codes, and the empty
// marks they leave.
TEST_F(LzEquivalence, ArbitraryPayloads)
{
    std::mt19937 rng(4242);
    for (int trial = 0; trial < 2000; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<uint8_t> file(1 + rng() % 1500);
        for (uint8_t &b : file)
            b = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : rng());
        file[0] = static_cast<uint8_t>((file[0] & ~3u) | (1 + rng() % 3));
        if (trial % 2 == 0)
            file[0] = static_cast<uint8_t>(1 + rng() % 2);  // the fixed set
        compare(file, 0, rng() % 64, rng() % 5000, static_cast<int>(trial % 2));
    }
}

}  // namespace
