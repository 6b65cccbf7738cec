// SPDX-License-Identifier: MIT
// The reason the library gives for each kind of damage: archives from the
// writer library, each damaged at one chosen field, and the exact words and
// numbers that Reader::detail() then holds, with the position it names.
// The failure codes are those the format gives; the reasons only add words.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "decode/bwt.h"
#include "decode/codelengths.h"
#include "decode/lz.h"
#include "oxu/reader.h"
#include "oxuw/archive_writer.h"
#include "oxuw/codelen_writer.h"
#include "oxuw/crc32.h"
#include "oxuw/lz_format.h"
#include "oxuw/structures.h"
#include "support/decoder_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets `width` bits of the bit stream that starts at byte `at`, from bit
// `bit` on (least significant bit of each byte first, as the reader takes
// them).
void set_bits(Bytes &bytes, uint64_t at, int bit, int width, uint32_t value)
{
    // Bit bit+i may run past the first byte, so the byte index advances with it: bit 50, width 2
    // lands in byte at+6 at shifts 2 and 3.
    for (int i = 0; i < width; ++i) {
        const uint64_t byte = at + static_cast<uint64_t>(bit + i) / 8;
        const int shift = (bit + i) % 8;
        // Clears the target bit, then sets it from bit i of value, so bits of value at or above
        // width are ignored; bytes.at throws rather than write past the end.
        bytes.at(byte) = static_cast<uint8_t>((bytes[byte] & ~(1u << shift)) |
                                              (((value >> i) & 1u) << shift));
    }
}

// Little-endian, low byte first, as the archive stores its 16-bit fields; any bits of value above
// 16 are dropped.
void put_le16(Bytes &bytes, uint64_t at, uint32_t value)
{
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

// Gives the check values in the form the reader's texts print them: lowercase and padded to four
// digits, so 0x1a becomes "001a".
std::string hex4(uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The 16-bit check the reader computes over `n` bytes at `at`, with the
// stored check at `check_at` taken as 0.
uint16_t computed_check(Bytes bytes, uint64_t at, size_t n, uint64_t check_at)
{
    // The bytes are a copy, so zeroing the stored check leaves the caller's archive as it was; the
    // check field must read 0 because it lies inside the bytes it covers.
    put_le16(bytes, check_at, 0);
    return oxuw::check16(bytes.data() + at, n);
}

// Builds a member of `size` bytes that depends only on `seed`, so each run of a test sees the same
// archive and the same offsets.
oxuw::MemberSpec member(const std::string &name, size_t size, uint32_t seed)
{
    oxuw::MemberSpec spec;
    spec.name = name;
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        // A linear congruential step; when (state >> 16) % 7 is 0 the byte is the state's top 8
        // bits, otherwise one of the six letters 'a' to 'f'.
        state = state * 1103515245u + 12345u;
        // Words of a small alphabet with some noise: every coder has work.
        spec.data.push_back(static_cast<uint8_t>((state >> 16) % 7 == 0 ? state >> 24
                                                                        : 'a' + (state >> 20) % 6));
    }
    return spec;
}

// Keeps the writer's result, whose offsets the tests read, apart from a copy of its bytes that
// each test then damages.
struct Archive {
    oxuw::ArchiveResult result;
    Bytes bytes;
};

// Three members in one unit, stored directory blocks unless asked.
Archive make_archive(oxuw::BlockPolicy policy, uint32_t block_size = 0x80000,
                     bool lz_directory = false, uint16_t flags = 0, bool comment = false)
{
    // Three members of 3000, 5000 and 4000 bytes in one unit; with small block sizes they span
    // several blocks.
    const std::vector<oxuw::MemberSpec> members = {member("one.txt", 3000, 1),
                                                   member("two.txt", 5000, 2),
                                                   member("three.txt", 4000, 3)};
    oxuw::WritePlan plan;
    plan.policy = policy;
    plan.block_size = block_size;
    plan.lz_directory = lz_directory;
    plan.flags = flags;
    if (comment) {
        plan.has_comment = true;
        // 23 bytes long, the length the comment check case expects in its text.
        const std::string text = "a comment of some words";
        plan.comment.assign(text.begin(), text.end());
    }
    Archive archive;
    archive.result = oxuw::write_archive(members, plan);
    archive.bytes = archive.result.bytes;
    return archive;
}

// What a failure left: its status, the text and the position.
struct Failure {
    // These defaults are what a bare {} returns when the reader does not open, so check() then
    // fails on the status.
    oxu::Status status = oxu::Status::ok;
    std::string detail;
    uint64_t position = UINT64_MAX;
};

Failure open_failure(const Bytes &bytes)
{
    // Expects the open itself to fail, so the reason and position come from the open result, not
    // from a reader.
    oxu::OpenResult opened = oxu::Reader::open_memory(bytes.data(), bytes.size());
    EXPECT_EQ(opened.reader, nullptr);
    return {opened.status, opened.detail, opened.detail_position};
}

// Reads the directory up to its first failure.
Failure directory_failure(const Bytes &bytes)
{
    oxu::OpenResult opened = oxu::Reader::open_memory(bytes.data(), bytes.size());
    EXPECT_NE(opened.reader, nullptr) << opened.detail;
    if (!opened.reader)
        return {};
    oxu::Entry entry;
    oxu::Status status;
    // Reads entries until one is not ok; ending cleanly means the damage went unseen, which the
    // next expectation reports.
    while ((status = opened.reader->next_entry(entry)) == oxu::Status::ok) {
    }
    EXPECT_NE(status, oxu::Status::end);
    return {status, opened.reader->detail(), opened.reader->detail_position()};
}

// Accepts and drops every byte, so an extraction can fail only in decoding, never in writing.
class Discard : public oxu::Sink {
public:
    bool write(const uint8_t *, size_t) override { return true; }
};

// Extracts every member in directory order; the first failure.
Failure extract_failure(const Bytes &bytes, size_t skip_failures = 0)
{
    oxu::OpenResult opened = oxu::Reader::open_memory(bytes.data(), bytes.size());
    EXPECT_NE(opened.reader, nullptr) << opened.detail;
    if (!opened.reader)
        return {};
    oxu::Entry entry;
    Discard discard;
    while (opened.reader->next_entry(entry) == oxu::Status::ok) {
        oxu::ExtractResult result;
        const oxu::Status status = opened.reader->extract(entry, discard, result);
        // The post-decrement runs only for failures: with skip_failures 1 the first failure takes
        // it to 0 and is passed over, and the second one is returned.
        if (status != oxu::Status::ok && skip_failures-- == 0)
            return {status, opened.reader->detail(), opened.reader->detail_position()};
    }
    // Every entry extracted without a failure, so the damage went unseen.
    ADD_FAILURE() << "no member failed";
    return {};
}

// The expectation of one case: the text, and the position either exactly
// (the structure the text names) or within [low, high) for a fault found
// inside a block, whose position the text ends with.
struct Expected {
    oxu::Status status;
    std::string detail;
    uint64_t low;
    // With high 0 the position must equal low exactly; otherwise it only has to lie in [low,
    // high).
    uint64_t high = 0;  // 0: the position is `low` exactly and the text names no other
};

void check(const Failure &got, const Expected &want)
{
    EXPECT_EQ(got.status, want.status);
    // Exact case: text and position must both match.
    if (want.high == 0) {
        EXPECT_EQ(got.detail, want.detail);
        EXPECT_EQ(got.position, want.low);
        return;
    }
    // Range case: the text must end with the very position reported, and that position must lie in
    // [low, high).
    EXPECT_EQ(got.detail, want.detail + " (at file position " + std::to_string(got.position) + ")");
    EXPECT_GE(got.position, want.low);
    EXPECT_LT(got.position, want.high);
}

TEST(FailureReasons, ArchiveHeaderAndComment)
{
    {
        SCOPED_TRACE("a file too short");
        // high is 1 here, so the expected text carries the suffix " (at file position 0)" and the
        // position must be 0.
        const Bytes bytes(10, 0);
        check(open_failure(bytes), {oxu::Status::not_archive,
                                    "file of 10 bytes too short for an archive header", 0, 1});
    }
    {
        SCOPED_TRACE("no signature");
        const Bytes bytes(5000, 'x');
        check(open_failure(bytes), {oxu::Status::not_archive,
                                    "no archive signature in the first 5000 bytes", 0, 1});
    }
    {
        SCOPED_TRACE("header check");
        Archive a = make_archive(oxuw::BlockPolicy::stored);
        // Flips bit 4 of byte 13, inside the 42 bytes the header check covers.
        a.bytes[13] ^= 0x10;  // a byte of the header no other check sees
        // The stored check sits at bytes 40 and 41, low byte first; the computed one covers bytes
        // 0 to 41 with those two taken as 0.
        const uint16_t stored = static_cast<uint16_t>(a.bytes[40] | a.bytes[41] << 8);
        check(open_failure(a.bytes),
              {oxu::Status::damaged,
               "archive header fails its check (stored " + hex4(stored) + ", computed " +
                   hex4(computed_check(a.bytes, 0, 42, 40)) + ")",
               0, 1});
    }
    // Each flag alone; the expected status and the words in the text follow from which flag is
    // set.
    for (const uint16_t flags : {oxuw::flag_multivolume, oxuw::flag_enciphered}) {
        SCOPED_TRACE(flags);
        Archive a = make_archive(oxuw::BlockPolicy::stored, 0x80000, false, flags);
        const bool volumes = flags == oxuw::flag_multivolume;
        check(open_failure(a.bytes),
              {volumes ? oxu::Status::multivolume : oxu::Status::enciphered,
               std::string("archive header flags ") +
                   (volumes ? "multiple volumes" : "encipherment") + " (flags " + hex4(flags) + ")",
               0, 1});
    }
    {
        SCOPED_TRACE("comment check");
        Archive a = make_archive(oxuw::BlockPolicy::stored, 0x80000, false, 0, true);
        // The position of the comment block; 0 would mean the writer put no comment in.
        const uint64_t block = a.result.comment_fpos;
        ASSERT_NE(block, 0u);
        // Byte block+6 lies in the comment text, which starts at block+4 and runs 23 bytes; the
        // stored check is at block+2 and block+3.
        a.bytes[block + 6] ^= 0x20;
        const uint16_t stored = static_cast<uint16_t>(a.bytes[block + 2] | a.bytes[block + 3] << 8);
        check(open_failure(a.bytes),
              {oxu::Status::damaged,
               "comment of 23 bytes fails its check (stored " + hex4(stored) + ", computed " +
                   hex4(oxuw::check16(a.bytes.data() + block + 4, 23)) + ")",
               block, block + 1});
    }
    {
        SCOPED_TRACE("directory beyond the end of the file");
        Archive a = make_archive(oxuw::BlockPolicy::stored);
        // Bytes 4 to 7 now read as 0x00FFFFFF, the position 16777215 the text names, far past the
        // end of this small file.
        put_le16(a.bytes, 4, 0xFFFF);
        put_le16(a.bytes, 6, 0x00FF);
        // Recomputes the header check so that the header still passes and the directory position
        // is what fails.
        oxuw::set_header_check(a.bytes.data());
        check(open_failure(a.bytes),
              {oxu::Status::unexpected_eof,
               "directory at file position 16777215 lies beyond the end of the file (" +
                   std::to_string(a.bytes.size()) + " bytes)",
               0, 1});
    }
}

TEST(FailureReasons, DirectoryBlocksAndEntries)
{
    const Archive good = make_archive(oxuw::BlockPolicy::stored);
    const uint64_t dir = good.result.dir_fpos;
    const std::string block = "block at file position " + std::to_string(dir) + ": ";
    const oxuw::EntryInfo &second = good.result.entries.at(1);
    const uint64_t record = second.fpos;
    ASSERT_NE(record, 0u);
    const uint32_t unpacked = good.result.dir_blocks.at(0).unpacked;
    // Bytes of the directory block after the second record's fixed part.
    const uint32_t left = unpacked - second.offset_in_block - 38;

    // Each case's damage, on a copy of the good archive.
    const auto damaged = [&good](const std::function<void(Bytes &)> &damage) {
        Bytes bytes = good.bytes;
        damage(bytes);
        return bytes;
    };
    // Byte 38 is the first after the fixed part, so only the record's check, stored at record+36
    // and record+37, sees the change.
    const Bytes bad_record = damaged([&](Bytes &b) { b[record + 38] ^= 0x01; });
    const uint16_t stored_check =
        static_cast<uint16_t>(bad_record[record + 36] | bad_record[record + 37] << 8);
    // The block announces only 10 bytes of the second record.
    const uint32_t cut = second.offset_in_block + 10;

    struct Case {
        const char *name;
        Bytes bytes;
        Expected want;
    };
    // No case gives a high bound, so each position must equal dir exactly; the method is written
    // to the 4 bits from bit 0 of byte dir+6 and the size to the 20 bits from bit 5.
    const Case cases[] = {
        {"signature", damaged([&](Bytes &b) { b[dir] ^= 0x55; }),
         {oxu::Status::dir_damaged,
          "directory entry 0, " + block + "no directory block signature (found 1a 58 55 44 45 00)",
          dir}},
        {"method", damaged([&](Bytes &b) { set_bits(b, dir + 6, 0, 4, 2); }),
         {oxu::Status::dir_damaged,
          "directory entry 0, " + block + "directory block method 2 is neither stored (0) nor LZ (1)",
          dir}},
        {"size", damaged([&](Bytes &b) { set_bits(b, dir + 6, 5, 20, 9000); }),
         {oxu::Status::dir_damaged,
          "directory entry 0, " + block +
              "directory block of 9000 bytes is larger than the 8192 allowed",
          dir}},
        {"record check", bad_record,
         {oxu::Status::dir_damaged,
          "directory entry 1, " + block + "entry record fails its check (stored " +
              hex4(stored_check) + ", computed " +
              hex4(computed_check(bad_record, record, second.size, record + 36)) + ")",
          dir}},
        {"name too long", damaged([&](Bytes &b) { put_le16(b, record + 26, 300); }),
         {oxu::Status::dir_damaged,
          "directory entry 1, " + block +
              "name of 300 bytes, comment of 0 and extra field of 0 do not fit in the " +
              std::to_string(left) + " bytes left of its directory block",
          dir}},
        {"newer version", damaged([&](Bytes &b) { put_le16(b, record, 0x0200); }),
         {oxu::Status::too_new,
          "directory entry 1, " + block + "entry needs version 2.0, this reader reads up to 1.10",
          dir}},
        {"record cut short", damaged([&](Bytes &b) { set_bits(b, dir + 6, 5, 20, cut); }),
         {oxu::Status::dir_damaged,
          "directory entry 1, " + block + "entry record cut short: 10 bytes left of the " +
              std::to_string(cut) + " that its directory block holds (of " + std::to_string(cut) +
              " announced), 38 needed",
          dir}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        check(directory_failure(c.bytes), c.want);
    }

    {
        SCOPED_TRACE("LZ directory block without a distance alphabet");
        Archive a = make_archive(oxuw::BlockPolicy::stored, 0x80000, true);
        const uint64_t d = a.result.dir_fpos;
        ASSERT_EQ(a.result.dir_blocks.at(0).method, 1);
        // Writes 0 to the 2 bits from bit 50, where the BlockPayloads case places an LZ block's
        // distance alphabet count.
        set_bits(a.bytes, d + 6, 50, 2, 0);
        // The LZ decoder's code passes up unchanged.
        check(directory_failure(a.bytes),
              {oxu::Status::damaged,
               "directory entry 0, block at file position " + std::to_string(d) +
                   ": LZ block with no distance alphabet",
               d + 6, d + 6 + a.result.dir_blocks[0].size});
    }
}

// The first block of the unit and the one after it.
struct Blocks {
    // References into a.result.blocks; they are valid only while that archive lives and its block
    // list is unchanged.
    const oxuw::BlockInfo &first;
    const oxuw::BlockInfo &second;
};

Blocks first_blocks(const Archive &a)
{
    // at() throws when the archive has fewer than two blocks.
    return {a.result.blocks.at(0), a.result.blocks.at(1)};
}

std::string at(uint64_t position)
{
    return "block at file position " + std::to_string(position) + ": ";
}

TEST(FailureReasons, BlockHeadersAndTheUnitAfterThem)
{
    Archive a = make_archive(oxuw::BlockPolicy::stored, 4096);
    const uint64_t first = first_blocks(a).first.fpos;
    // Puts 7 in the 4-bit method field of the unit's first block, a value none of the methods use.
    set_bits(a.bytes, first, 0, 4, 7);
    check(extract_failure(a.bytes),
          {oxu::Status::damaged,
           at(first) + "block method 7 is none of stored (0), LZ (1, 3) and block-sorting (2)",
           first});
    // The next member of the unit: the unit cannot go on.
    check(extract_failure(a.bytes, 1),
          {oxu::Status::damaged,
           at(first) + "the unit ended or failed at this block, before the member's data at offset " +
               std::to_string(a.result.entries.at(1).fields.offset),
           first});

    // LZ blocks of 4096 bytes; the history row is damaged in the second block, since that is the
    // one the test asserts is method 1.
    Archive lz = make_archive(oxuw::BlockPolicy::lz, 4096);
    const oxuw::BlockInfo &second = first_blocks(lz).second;
    ASSERT_EQ(second.method, 1);
    // Writes 3 to the 2 bits from bit 45; the expected text gives rows 0 to 2 as the ones that
    // exist.
    set_bits(lz.bytes, second.fpos, 45, 2, 3);
    check(extract_failure(lz.bytes),
          {oxu::Status::damaged, at(second.fpos) + "LZ block with history row 3 (0 to 2 exist)",
           second.fpos});
}

TEST(FailureReasons, BlockPayloads)
{
    struct Case {
        const char *name;
        oxuw::BlockPolicy policy;
        int bit;      // first bit of the field, from the block header's first byte
        int width;
        uint32_t value;
        std::string reason;  // {rows} and {ndist}: the block's own
    };
    const Case cases[] = {
        {"no distance alphabet", oxuw::BlockPolicy::lz, 50, 2, 0,
         "LZ block with no distance alphabet"},
        {"three distance alphabets and the fixed set", oxuw::BlockPolicy::lz, 50, 8, 3,
         "LZ block with 3 distance alphabets and the fixed code lengths, which have 2"},
        {"pre-code length value", oxuw::BlockPolicy::lz, 58, 5, 31,
         "pre-code length value 31 above 17 (at pre-code symbol 0) in the {rows} rows of an LZ "
         "block with {ndist}"},
        {"no Huffman table", oxuw::BlockPolicy::bwt, 53, 3, 0,
         "block-sorted block with 0 Huffman tables (1 to 6)"},
        {"seven Huffman tables", oxuw::BlockPolicy::bwt, 53, 3, 7,
         "block-sorted block with 7 Huffman tables (1 to 6)"},
        {"pre-code length value of a table", oxuw::BlockPolicy::bwt, 56, 5, 19,
         "pre-code length value 19 above 17 (at pre-code symbol 0) in Huffman table 1 of {tables}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Archive a = make_archive(c.policy, 4096);
        const oxuw::BlockInfo &block = first_blocks(a).first;
        ASSERT_EQ(block.method, c.policy == oxuw::BlockPolicy::lz ? 1 : 2);
        std::string reason = c.reason;
        const auto replace = [&reason](const std::string &key, const std::string &value) {
            const size_t found = reason.find(key);
            if (found != std::string::npos)
                reason.replace(found, key.size(), value);
        };
        if (c.policy == oxuw::BlockPolicy::lz) {
            // The placeholders take the undamaged block's own values, and the alphabet count
            // decides "alphabet" against "alphabets".
            ASSERT_GT(block.nrows, 0);
            replace("{rows}", std::to_string(block.nrows));
            replace("{ndist}", std::to_string(block.ndist) + " distance alphabet" +
                                   (block.ndist == 1 ? "" : "s"));
        } else {
            uint32_t tables = 0;
            // Reads the 3-bit table count from bit 53 (byte 6 at shifts 5, 6 and 7) before
            // set_bits below overwrites that field in the table-count cases.
            for (int i = 0; i < 3; ++i)
                tables |= ((a.bytes[block.fpos + (53 + i) / 8] >> ((53 + i) % 8)) & 1u) << i;
            replace("{tables}", std::to_string(tables));
        }
        // Damaged only after the placeholders are filled, so they hold the block's original
        // values.
        set_bits(a.bytes, block.fpos, c.bit, c.width, c.value);
        // A fault inside a block is reported within its payload: from fpos+6 up to the block's
        // end.
        check(extract_failure(a.bytes),
              {oxu::Status::damaged, at(block.fpos) + reason, block.fpos + 6,
               block.fpos + block.size});
    }
}

TEST(FailureReasons, RefusingSinkAndSuccesses)
{
    const Archive a = make_archive(oxuw::BlockPolicy::lz);
    oxu::OpenResult opened = oxu::Reader::open_memory(a.bytes.data(), a.bytes.size());
    ASSERT_NE(opened.reader, nullptr);
    oxu::Reader &reader = *opened.reader;
    oxu::Entry entry;
    ASSERT_EQ(reader.next_entry(entry), oxu::Status::ok);
    EXPECT_EQ(reader.detail(), "");
    // Refuses the first write, so the text counts 0 bytes and no file position is named.
    oxu::FunctionSink refuse([](const uint8_t *, size_t) { return false; });
    oxu::ExtractResult result;
    EXPECT_EQ(reader.extract(entry, refuse, result), oxu::Status::write_failed);
    EXPECT_EQ(reader.detail(), "the sink refused the member's bytes after 0 of them");
    EXPECT_EQ(reader.detail_position(), UINT64_MAX);
    // A success clears the reason.
    Discard discard;
    // The same entry extracts again after the failed attempt, and a success empties the detail and
    // resets the position.
    EXPECT_EQ(reader.extract(entry, discard, result), oxu::Status::ok);
    EXPECT_TRUE(result.crc_ok);
    EXPECT_EQ(reader.detail(), "");
    EXPECT_EQ(reader.detail_position(), UINT64_MAX);
}

// Damage that only a payload written bit by bit reaches: the decoders on
// their own, and the reason each leaves in the reader core's recorder.
class DecoderReasons : public testsupport::ArchiveStreamTest {
protected:
    // The reason the decoder left in the reader core's fault recorder.
    std::string reason() const { return core_->faults.reason(); }
};

// LZ payloads with the fixed code lengths: symbols by their canonical codes.
struct FixedLzWriter {
    explicit FixedLzWriter(uint32_t ndist)
    {
        // The fixed lengths as a row of 288 symbols; canonical_words turns them into the code word
        // of each symbol.
        const auto lengths = oxuw::fixed_code_lengths(64);
        row.assign(lengths.begin(), lengths.end());
        words = testsupport::canonical_words(row.data(), 288);
        // The payload header: the distance alphabet count in 2 bits, then a row count of 0, which
        // selects the fixed set.
        bits.put(ndist, 2);
        bits.put(0, 6);  // no rows: the fixed set
    }
    // Writes symbol s's code word in as many bits as its length; at() throws for a symbol outside
    // the row.
    void symbol(int s) { bits.put(words.at(static_cast<size_t>(s)), row.at(static_cast<size_t>(s))); }

    std::vector<uint8_t> row;
    std::vector<uint32_t> words;
    oxuw::BitWriter bits;
};

TEST_F(DecoderReasons, LzSymbols)
{
    std::vector<uint8_t> buffer(64, 0);
    {
        SCOPED_TRACE("a length-2 match without distance alphabet 1");
        FixedLzWriter w(1);
        w.symbol('a');
        w.symbol('b');
        // A match symbol after two literals, so the reason names byte 2 of the output.
        w.symbol(257);  // length 2
        // Zero padding, so the reader runs out of real bits only after the fault it is meant to
        // find.
        w.bits.put(0, 32);
        open_stream(w.bits.bytes());
        EXPECT_EQ(oxu::expand_lz(br(), regions(), buffer.data(), 0, 10, 0), oxu::err::damaged);
        EXPECT_EQ(reason(), "match of length 2 at byte 2 in a block with 1 distance alphabet");
    }
    {
        SCOPED_TRACE("one filter switch too many");
        FixedLzWriter w(2);
        // Each switch symbol takes a 3-bit value after it; no literal precedes them, so the 1025th
        // switch is reported at byte 0.
        for (int i = 0; i < 1025; ++i) {
            w.symbol(287);
            w.bits.put(1, 3);
        }
        w.bits.put(0, 32);
        open_stream(w.bits.bytes());
        EXPECT_EQ(oxu::expand_lz(br(), regions(), buffer.data(), 0, 10, 1), oxu::err::damaged);
        EXPECT_EQ(reason(), "filter switch 1025 at byte 0: at most 1024 in a block");
    }
}

TEST_F(DecoderReasons, CodeLengthSets)
{
    // A pre-code of symbols 0 (code 0) and 1 (code 10): the bits 11 begin
    // no symbol.
    std::array<uint8_t, oxuw::precode_symbols> prelen{};
    // Code 0 for symbol 0 and 10 for symbol 1 leave the bits 11 unused, so the pre-code is
    // incomplete.
    prelen[0] = 1;
    prelen[1] = 2;
    oxuw::BitWriter w;
    oxuw::write_precode_lengths(w, prelen);
    oxuw::write_precode_symbols(w, prelen, {1, 0});
    // Both bits are 1 in either bit order: the bits 11 that begin no symbol, read after the two
    // valid ones.
    w.put(3, 2);
    w.put(0, 32);
    open_stream(w.bytes());
    uint8_t lengths[4];
    EXPECT_EQ(oxu::load_hcodes(br(), lengths, 4, 1, 0), oxu::err::damaged);
    EXPECT_EQ(reason(), "code length 2 of 4: the bits begin no symbol of the pre-code, whose "
                        "lengths make an incomplete code");
}

TEST_F(DecoderReasons, BlockSortedGroups)
{
    using namespace testsupport::blocksort;
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, int>> groups;  // raw bits after the tables
        int tables;
        const char *reason;
    };
    const Case cases[] = {
        {"selector past the tables", {{7, 3}}, 3, "selector at byte 0 runs past the last of 3 tables"},
        {"bits that begin no code", {{0, 1}, {0x1FF, 9}}, 1,
         "byte 0 of 10: the bits begin no code of Huffman table 1, whose lengths make an "
         "incomplete code"},
    };
    // Each case writes a block-sorted payload with the given tables and raw group bits, then
    // expands it to 10 bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BlockSpec spec;
        spec.tables.assign(static_cast<size_t>(c.tables), flat_lengths());
        spec.raw_groups = c.groups;
        oxuw::BitWriter w;
        FillSim sim;
        put_payload(w, sim, spec);
        open_stream(w.bytes());
        std::vector<uint8_t> out(11, 0);
        EXPECT_EQ(oxu::expand_bwt(br(), out.data(), 10), oxu::err::damaged);
        EXPECT_EQ(reason(), c.reason);
    }
}

}  // namespace
