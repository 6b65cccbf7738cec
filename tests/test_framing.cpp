// SPDX-License-Identifier: MIT
// Block framing and member decompression: units of hand-written stored, LZ
// (literals of the fixed code) and block-sorting blocks behind a stub;
// members split across blocks, units continued and restarted, the history
// kept in front of each block, and units that are damaged or run out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/crc.h"
#include "common/errors.h"
#include "decode/framing.h"
#include "oxuw/bitwriter.h"
#include "support/decoder_fixture.h"

using namespace oxu;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t stub_size = 10;       // bytes in front of the archive
constexpr uint32_t unit_skip = 6;        // bytes in front of a unit's first block header
constexpr uint32_t header_bytes = 6;     // stored data begins this far into a block
constexpr int held_after_header = 11;    // reader fill after the 45 header bits

enum Method { stored = 0, lz = 1, bwt = 2 };

struct BlockOptions {
    bool last = false;
    int64_t nextpos = -1;    // -1: right behind the block
    int64_t blocklen = -1;   // -1: the data's length
    int method_field = -1;   // -1: the block's method
    int row = 0, col = 0;    // LZ overlap fields
};

// One block: header fields, then the payload in the same bit stream.
Bytes make_block(Method method, const Bytes &data, const BlockOptions &opt = {})
{
    auto build = [&](uint32_t nextpos) {
        oxuw::BitWriter w;
        w.put(static_cast<uint32_t>(opt.method_field >= 0 ? opt.method_field : method), 4);
        w.put(opt.last ? 1 : 0, 1);
        w.put(static_cast<uint32_t>(opt.blocklen >= 0 ? opt.blocklen : int64_t(data.size())), 20);
        w.put(nextpos, 20);
        if (method == stored) {
            w.put(0, 3);
            w.put_bytes(data.data(), data.size());
        } else if (method == lz) {
            w.put(static_cast<uint32_t>(opt.row), 2);
            w.put(static_cast<uint32_t>(opt.col), 3);
            w.put(1, 2);  // one distance alphabet
            w.put(0, 6);  // no rows: the fixed code, literal b < 244 has the 8-bit code b
            for (uint8_t b : data) {
                EXPECT_LT(b, 244);
                w.put(testsupport::reverse_bits(b, 8), 8);
            }
            w.put(0, 32);
        } else {
            testsupport::blocksort::put_simple_payload(w, held_after_header, data);
        }
        return w.take();
    };
    const size_t size = build(0).size();
    return build(static_cast<uint32_t>(opt.nextpos >= 0 ? opt.nextpos : int64_t(size)));
}

// The stub, the unit's 6 leading bytes and the blocks; the unit lies at
// unitpos 0 of the archive.
Bytes make_archive(const std::vector<Bytes> &blocks)
{
    Bytes file(stub_size, 'S');
    file.insert(file.end(), unit_skip, 'U');
    for (const Bytes &b : blocks)
        file.insert(file.end(), b.begin(), b.end());
    return file;
}

// The decoded stream of a unit around one member: `before` bytes, the
// 11-byte member header, its skipped bytes, the contents, `after` bytes.
Bytes member_stream(size_t before, uint16_t skiplen, const Bytes &contents, size_t after)
{
    Bytes s;
    for (size_t i = 0; i < before; ++i)
        s.push_back(static_cast<uint8_t>(0xA0 + i % 16));
    Bytes header = {'H', 'D', 'R', '0', static_cast<uint8_t>(skiplen),
                    static_cast<uint8_t>(skiplen >> 8), 'x', 'y', 'z', 'w', 'v'};
    s.insert(s.end(), header.begin(), header.end());
    for (size_t i = 0; i < skiplen; ++i)
        s.push_back(static_cast<uint8_t>(0xB0 + i % 16));
    s.insert(s.end(), contents.begin(), contents.end());
    for (size_t i = 0; i < after; ++i)
        s.push_back(static_cast<uint8_t>(0xC0 + i % 16));
    return s;
}

// Cuts a stream into stored blocks at the given offsets; the last is marked.
std::vector<Bytes> stored_blocks(const Bytes &stream, std::vector<size_t> cuts)
{
    cuts.push_back(stream.size());
    std::vector<Bytes> blocks;
    size_t from = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        BlockOptions opt;
        opt.last = i + 1 == cuts.size();
        blocks.push_back(make_block(stored, Bytes(stream.begin() + from, stream.begin() + cuts[i]), opt));
        from = cuts[i];
    }
    return blocks;
}

uint32_t running_crc(const Bytes &data)
{
    return block_crc(data.data(), data.size(), 0xFFFFFFFFu);
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) % 240);
    return b;
}

class FramingTest : public testsupport::ArchiveStreamTest {
protected:
    void open_archive(const Bytes &file)
    {
        open_file(file);
        core().geometry.archsize = static_cast<int64_t>(file.size());
        core().geometry.exesize = stub_size;
    }

    // Overwrites archive bytes behind decomp's back, keeping its position.
    void patch(long at, const Bytes &bytes)
    {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + at);
    }

    // Runs decomp into a byte vector; returns its result, `out` the bytes.
    int extract(uint32_t offset, uint32_t size, Bytes &out, int attrib = 0, uint32_t unitpos = 0)
    {
        out.clear();
        oxu::FunctionSink sink([&out](const uint8_t *data, size_t n) {
            out.insert(out.end(), data, data + n);
            return true;
        });
        return unit().decomp(sink, unitpos, offset, size, attrib);
    }
};

constexpr uint32_t first_header = stub_size + unit_skip;

TEST_F(FramingTest, MemberSplitAcrossBlocksInEveryWay)
{
    // Header, skipped bytes and contents cut by one or two block ends at
    // every place; plain and translated contents; with and without skip.
    const Bytes contents = {0xE8, 0x03, 0x00, 0x00, 0x00, 0x11, 0x22, 0xE8, 0x00, 0x01};
    Bytes translated = contents;  // operand at member offset 1: 3 - 1
    translated[1] = 0x02;
    struct Variant {
        uint16_t skiplen;
        int attrib;
        const Bytes *expected;
    };
    const Variant variants[] = {{4, 0, &contents}, {0, 0, &contents}, {4, 4, &translated}};
    for (const Variant &v : variants) {
        const Bytes stream = member_stream(3, v.skiplen, contents, 3);
        const uint32_t n = static_cast<uint32_t>(stream.size());
        std::vector<std::vector<size_t>> cut_sets;
        for (size_t a = 1; a < n; ++a) {
            cut_sets.push_back({a});
            for (size_t b = a + 1; b < n; ++b)
                cut_sets.push_back({a, b});
        }
        for (const auto &cuts : cut_sets) {
            open_archive(make_archive(stored_blocks(stream, cuts)));
            Bytes out;
            ASSERT_EQ(extract(3, 10, out, v.attrib), 0);
            ASSERT_EQ(out, *v.expected) << "skip " << v.skiplen << " attrib " << v.attrib
                                        << " cut at " << cuts[0] << (cuts.size() > 1 ? "+" : "");
            ASSERT_EQ(unit().output.crc, ~running_crc(*v.expected));
        }
    }
}

TEST_F(FramingTest, BothTranslationBitsMeanSixteenBits)
{
    const Bytes contents = {0xE8, 0x05, 0x00, 0x01, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90};
    open_archive(make_archive(stored_blocks(member_stream(0, 0, contents, 0), {})));
    Bytes out;
    ASSERT_EQ(extract(0, 10, out, 6), 0);
    EXPECT_EQ(out, (Bytes{0xE8, 0x04, 0x00, 0x01, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90}));
    open_archive(make_archive(stored_blocks(member_stream(0, 0, contents, 0), {})));
    ASSERT_EQ(extract(0, 10, out, 4), 0);
    EXPECT_EQ(out, contents) << "32 bits: 0x10005 is not below the size";
}

TEST_F(FramingTest, MembersOfOneUnitContinueForward)
{
    // Three members in one unit of 16-byte stored blocks, and a second unit
    // with one member behind it.
    const Bytes a = pattern(20, 1), b = pattern(30, 2), c = pattern(25, 3), d = pattern(9, 4);
    Bytes stream = member_stream(0, 2, a, 0);
    const uint32_t off_b = static_cast<uint32_t>(stream.size());
    Bytes sb = member_stream(0, 0, b, 0);
    stream.insert(stream.end(), sb.begin(), sb.end());
    const uint32_t off_c = static_cast<uint32_t>(stream.size());
    Bytes sc = member_stream(0, 1, c, 0);
    stream.insert(stream.end(), sc.begin(), sc.end());
    std::vector<size_t> cuts;
    for (size_t at = 16; at < stream.size(); at += 16)
        cuts.push_back(at);
    Bytes file = make_archive(stored_blocks(stream, cuts));
    const uint32_t unit2 = static_cast<uint32_t>(file.size() - stub_size);
    file.insert(file.end(), unit_skip, 'U');
    const Bytes d_block = stored_blocks(member_stream(4, 0, d, 0), {})[0];
    file.insert(file.end(), d_block.begin(), d_block.end());
    open_archive(file);

    Bytes out;
    ASSERT_EQ(extract(0, 20, out), 0);
    EXPECT_EQ(out, a);
    // A restart now would read this broken first block.
    patch(first_header, {0x0F});
    // A member of size 0 reads and changes nothing.
    const int64_t at = core().archfile.tell();
    ASSERT_EQ(extract(off_b, 0, out), 0);
    EXPECT_EQ(unit().output.crc, 0u);
    EXPECT_EQ(core().archfile.tell(), at);
    // Passing over b: c still continues forward.
    ASSERT_EQ(extract(off_c, 25, out), 0);
    EXPECT_EQ(out, c);
    EXPECT_EQ(unit().output.crc, ~running_crc(c));
    // b lies before the buffered block: a restart, which meets the broken
    // block; the unit then stays failed.
    EXPECT_EQ(extract(off_b, 30, out), err::damaged);
    EXPECT_EQ(extract(off_b, 30, out), err::damaged);
    // Another unit restarts and recovers; then the first unit restarts too.
    ASSERT_EQ(extract(4, 9, out, 0, unit2), 0);
    EXPECT_EQ(out, d);
    patch(first_header, {stored});
    ASSERT_EQ(extract(off_b, 30, out), 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(unit().state().prevfpos, first_header);
}

TEST_F(FramingTest, InvalidMethodsAreDamage)
{
    for (int method = 4; method <= 15; ++method) {
        BlockOptions opt;
        opt.method_field = method;
        open_archive(make_archive({make_block(stored, member_stream(0, 0, pattern(5, 0), 0), opt)}));
        Bytes out;
        EXPECT_EQ(extract(0, 5, out), err::damaged) << method;
        EXPECT_EQ(unit().state().exerror, 1u);
        EXPECT_EQ(extract(0, 5, out), err::damaged) << "the unit stays failed";
    }
}

TEST_F(FramingTest, OverlapRowThreeOnlyCountsAfterTheFirstBlock)
{
    const Bytes stream = member_stream(0, 0, pattern(40, 9), 0);
    const Bytes first(stream.begin(), stream.begin() + 20), second(stream.begin() + 20, stream.end());
    for (int second_row : {2, 3}) {
        BlockOptions o1, o2;
        o1.row = 3;  // skipped unread in the first block
        o2.row = second_row;
        o2.col = 7;
        o2.last = true;
        open_archive(make_archive({make_block(lz, first, o1), make_block(lz, second, o2)}));
        Bytes out;
        const int result = extract(0, 40, out);
        if (second_row == 3) {
            EXPECT_EQ(result, err::damaged);
            EXPECT_EQ(unit().state().exerror, 1u);
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(out, pattern(40, 9));
        }
    }
}

TEST_F(FramingTest, UnitsThatRunOut)
{
    // The member needs 40 bytes; the unit supplies the first 25 of them.
    const Bytes stream = member_stream(0, 0, pattern(40, 4), 0);
    const Bytes head(stream.begin(), stream.begin() + 11 + 15);
    const Bytes more(stream.begin() + 11 + 15, stream.begin() + 11 + 25);
    struct Case {
        const char *name;
        std::vector<Bytes> blocks;
    };
    BlockOptions last, open_end, short_read, looping, beyond;
    last.last = true;
    short_read.blocklen = 200;  // the file ends after 10 bytes
    looping.nextpos = 0;
    beyond.nextpos = 5000;
    const Case cases[] = {
        {"last block", {make_block(stored, head), make_block(stored, more, last)}},
        {"next header at the end of the file", {make_block(stored, head), make_block(stored, more, open_end)}},
        {"next header beyond the end of the file", {make_block(stored, head), make_block(stored, more, beyond)}},
        {"short stored block", {make_block(stored, head), make_block(stored, more, short_read)}},
        {"nextpos 0", {make_block(stored, head), make_block(stored, more, looping)}},
    };
    const Bytes delivered(stream.begin() + 11, stream.begin() + 11 + 25);
    for (const Case &c : cases) {
        Bytes file = make_archive(c.blocks);
        file.insert(file.end(), 16, 0);  // after the unit: bytes that are no block
        if (std::strcmp(c.name, "next header at the end of the file") == 0 ||
            std::strcmp(c.name, "short stored block") == 0)
            file.resize(file.size() - 16);
        open_archive(file);
        Bytes out;
        ASSERT_EQ(extract(0, 40, out), 0) << c.name;
        EXPECT_EQ(out, delivered) << c.name;
        EXPECT_EQ(unit().output.crc, running_crc(delivered)) << c.name << ": no final complement";
        EXPECT_EQ(unit().state().exerror, 1u) << c.name;
        EXPECT_EQ(extract(51, 3, out), err::damaged) << c.name << ": continuing fails";
    }
}

TEST_F(FramingTest, HeaderAtTheEndOfTheFileIsNotReadFromStaleBytes)
{
    // A long LZ block is the file's last: the reader's buffer then begins
    // with payload bytes (0xDF: method 15).  The next header lies at the end
    // of the file, so the unit has run out; nothing is decoded from the
    // bytes the reader would feed again.
    const Bytes contents(500, 239);
    const Bytes stream = member_stream(0, 0, contents, 0);
    open_archive(make_archive({make_block(stored, Bytes(stream.begin(), stream.begin() + 61)),
                               make_block(lz, Bytes(stream.begin() + 61, stream.end() - 50))}));
    Bytes out;
    ASSERT_EQ(extract(0, 500, out), 0);
    EXPECT_EQ(out, Bytes(450, 239));
    EXPECT_EQ(unit().output.crc, running_crc(out));
}

TEST_F(FramingTest, LastFlagHoldsOnlyForTheCallThatFetchedIt)
{
    // The first block says it is the unit's last, but a block follows at
    // its nextpos: the member that needs it in a later call reads it.
    const Bytes a = pattern(10, 1), b = pattern(10, 2);
    Bytes stream = member_stream(0, 0, a, 0);
    const uint32_t off_b = static_cast<uint32_t>(stream.size());
    Bytes sb = member_stream(0, 0, b, 0);
    stream.insert(stream.end(), sb.begin(), sb.end());
    BlockOptions last;
    last.last = true;
    open_archive(make_archive({make_block(stored, Bytes(stream.begin(), stream.begin() + 25), last),
                               make_block(stored, Bytes(stream.begin() + 25, stream.end()), last)}));
    Bytes out;
    ASSERT_EQ(extract(0, 10, out), 0);
    EXPECT_EQ(out, a);
    ASSERT_EQ(extract(off_b, 10, out), 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(unit().output.crc, ~running_crc(b));
}

TEST_F(FramingTest, HistoryInFrontOfStoredAndLzBlocks)
{
    // Stored blocks keep up to 0x80000 bytes of history and block together,
    // within the buffer; a block marked last or of 0x80000 bytes keeps none.
    struct Case {
        const char *name;
        size_t first, second;
        bool second_last;
        uint32_t start;  // unit().state().blockstart after the second block
    };
    const Case cases[] = {
        {"small blocks keep all", 100, 1000, false, 100},
        {"history limited by the buffer", 2000, 1000, false, 1512},
        {"last block at the start", 100, 1000, true, 0},
        {"0x80000 bytes keep none", 100, 0x80000, false, 0},
        {"0x7FF00 bytes keep 0x100", 0x20000, 0x7FF00, false, 0x100},
    };
    for (const Case &c : cases) {
        Bytes data = pattern(c.first + c.second, 5);
        data[4] = data[5] = 0;  // the member header's skip count
        BlockOptions o2;
        o2.last = c.second_last;
        open_archive(make_archive(
            {make_block(stored, Bytes(data.begin(), data.begin() + c.first)),
             make_block(stored, Bytes(data.begin() + c.first, data.end()), o2)}));
        // A member that begins in the first block and ends in the second.
        const Bytes contents(data.begin() + 11, data.begin() + c.first + 20);
        Bytes out;
        ASSERT_EQ(extract(0, static_cast<uint32_t>(contents.size()), out), 0) << c.name;
        EXPECT_EQ(out, contents) << c.name;
        EXPECT_EQ(unit().state().blockstart, c.start) << c.name;
        EXPECT_TRUE(std::memcmp(unit().buffer(), data.data() + c.first - c.start,
                                c.start + c.second) == 0)
            << c.name << ": history then block";
    }

    // LZ: the overlap entry selects the history; more than the buffer holds
    // keeps everything and grows the buffer to history + block + 512.
    Bytes data = pattern(0x9000 + 3000, 6);
    data[4] = data[5] = 0;
    for (int row : {0, 2}) {
        BlockOptions o2;
        o2.row = row;
        o2.col = row == 0 ? 0 : 7;  // 0x8000 or 0x80000
        open_archive(make_archive({make_block(stored, Bytes(data.begin(), data.begin() + 0x9000)),
                                   make_block(lz, Bytes(data.begin() + 0x9000, data.end()), o2)}));
        Bytes out;
        const Bytes contents(data.begin() + 11, data.end());
        ASSERT_EQ(extract(0, static_cast<uint32_t>(contents.size()), out), 0);
        EXPECT_EQ(out, contents);
        const uint32_t keep = row == 0 ? 0x8000 : 0x9000;
        EXPECT_EQ(unit().state().blockstart, keep);
        EXPECT_TRUE(std::memcmp(unit().buffer(), data.data() + 0x9000 - keep, keep + 3000) == 0);
        if (row == 2) {
            EXPECT_EQ(unit().state().exmemory, 0x9000u + 3000 + 512);
        }
    }
}

TEST_F(FramingTest, BlockSortingBlocksInAUnit)
{
    const Bytes contents = pattern(300, 8);
    const Bytes stream = member_stream(5, 3, contents, 7);
    const Bytes a(stream.begin(), stream.begin() + 100), b(stream.begin() + 100, stream.end());
    BlockOptions last;
    last.last = true;
    open_archive(make_archive({make_block(bwt, a), make_block(bwt, b, last)}));
    Bytes out;
    ASSERT_EQ(extract(5, 300, out), 0);
    EXPECT_EQ(out, contents);
    EXPECT_EQ(unit().output.crc, ~running_crc(contents));
    EXPECT_EQ(unit().state().blockstart, 0u) << "a last block goes to the buffer's start";
    EXPECT_EQ(unit().state().blocksize, b.size());
}

TEST_F(FramingTest, PlainWriteFailure)
{
    open_archive(make_archive(stored_blocks(member_stream(0, 0, pattern(10, 1), 0), {})));
    oxu::FunctionSink refusing([](const uint8_t *, size_t) { return false; });
    EXPECT_EQ(unit().decomp(refusing, 0, 0, 10, 0), err::write_failed);
}

}  // namespace
