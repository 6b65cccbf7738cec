// SPDX-License-Identifier: MIT
// High-level archive writer: members and a plan in, archive bytes out, with
// the positions of every structure so that tests can damage chosen bytes.
//
// Layout: [stub] header [comment block] units... directory blocks.
// A unit is 6 lead bytes followed by its blocks; its decoded stream holds,
// per member, an 11-byte member header, `skiplen` skipped bytes and the
// member's stored bytes (x86-translated when asked).  Directory entries come
// in member order and carry no data.  Every block is coded against exactly
// the history the reader's buffer will hold (ReaderBufferModel).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oxuw/bwt_encoder.h"
#include "oxuw/lz_encoder.h"
#include "oxuw/structures.h"

namespace oxuw {

// A member's contents, read once from the start to the end while the
// member's unit is coded, so that no member has to fit in memory.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    // Up to `cap` bytes into buf.  Returns 0 at the end, or when reading
    // failed; the source reports a failure itself, and the writer then
    // stores zeros for the rest of the announced size.
    virtual size_t read(uint8_t *buf, size_t cap) = 0;
};

struct MemberSpec {
    std::string name;             // stored name, directories separated by backslashes
    std::vector<uint8_t> data;    // contents (ignored for directories, and when `open` is set)
    // Streamed contents: when set, called once when the writer reaches the
    // member, which then reads `size` bytes from the source.  A null source
    // passes the member over: it gets no entry and no room in its unit.
    std::function<std::unique_ptr<ContentSource>()> open;
    uint64_t size = 0;            // size of the streamed contents
    bool directory = false;       // sets attribute bit 0
    int translate = 0;            // 0, 16 or 32: x86 call-operand translation (attribute bit 1 or 2)
    uint8_t attrib = 0;           // further attribute bits (bits 0..2 come from the fields above)
    uint16_t time = 0;            // DOS time
    uint16_t date = (1 << 5) | 1; // DOS date, default 1 Jan 1980
    std::string comment;
    std::vector<uint8_t> extra;
    uint16_t version = newest_version;
    uint16_t skiplen = 0;         // bytes skipped between the member header and the contents
};

enum class BlockPolicy {
    stored,
    lz,
    bwt,
    mix,     // per block the smallest of stored, LZ and BWT
    random,  // per block a random method and random coding choices (tests)
};

struct WritePlan {
    BlockPolicy policy = BlockPolicy::lz;
    uint32_t block_size = 0x80000;     // 1 .. 0xFFFFF bytes of decoded stream per block
    uint32_t members_per_unit = 0;     // 0: no limit
    uint64_t unit_bytes = 0;           // start a new unit once this many stream bytes are in one (0: no limit)
    int overlap_row = 2;               // history of LZ blocks (overlap_bytes(row, col))
    int overlap_col = 7;
    bool multimedia = false;           // delta regions in LZ blocks where they pay
    LzOptions lz;
    BwtOptions bwt;
    bool lz_directory = true;          // directory blocks LZ-coded (else stored)
    uint32_t entries_per_dir_block = 0;  // 0: as many as fit in 8192 bytes
    bool has_comment = false;
    std::vector<uint8_t> comment;      // 1..4175 bytes when has_comment
    std::vector<uint8_t> stub;         // leading bytes before the archive
    uint16_t flags = 0;                // header flags (1 multiple-volume, 4 enciphered)
    std::vector<size_t> entry_order;   // directory order as member indexes (empty: member order);
                                       // units keep member order, so a different directory order
                                       // makes the reader go back and restart units
    uint64_t seed = 1;                 // for BlockPolicy::random and random directory choices
    int threads = 0;                   // 0: one per hardware thread
    uint64_t round_bytes = 0;          // unit stream bytes read and coded per round, the writer's
                                       // working set (0: round_bytes_per_thread per thread); the
                                       // archive does not depend on it
    bool strict = true;                // refuse what the reader would refuse or cannot hold
};

struct UnitInfo {
    uint64_t fpos = 0;          // file position of the unit (its entries' unitpos + stub size)
    uint64_t stream_len = 0;    // decoded stream length
    size_t first_block = 0;     // index into ArchiveResult::blocks
    size_t block_count = 0;
};

struct BlockInfo {
    size_t unit = 0;
    uint64_t fpos = 0;          // file position of the block header
    uint32_t size = 0;          // bytes up to the next block (nextpos)
    int method = 0;
    bool last = false;
    uint32_t blocklen = 0;
    uint64_t stream_offset = 0; // offset of the block's first byte in the unit's stream
    uint32_t history = 0;       // the reader's g_blockstart while it decodes the block
    int overlap_row = 0, overlap_col = 0;
    int ndist = 0, nrows = 0;   // LZ blocks (nrows 0: fixed set)
    uint32_t regions = 0;       // multimedia region switches (LZ blocks)
};

struct EntryInfo {
    size_t member = 0;          // index into the member list
    size_t dir_block = 0;       // index into ArchiveResult::dir_blocks
    uint32_t offset_in_block = 0;  // offset of the record among the block's decoded bytes
    uint64_t fpos = 0;          // file position of the record (stored directory blocks only, else 0)
    uint32_t size = 0;          // record length
    EntryFields fields;
    size_t unit = SIZE_MAX;     // unit holding the member's data (SIZE_MAX for directories)
};

struct DirBlockInfo {
    uint64_t fpos = 0;          // file position of the signature
    uint32_t size = 0;          // 6 + packed size
    int method = 0;
    uint32_t unpacked = 0;
    size_t first_entry = 0;
    size_t entry_count = 0;
};

struct ArchiveResult {
    std::vector<uint8_t> bytes;
    uint64_t archive_start = 0;    // stub length: file position of the header
    uint64_t comment_fpos = 0;     // file position of the comment block (0: none)
    uint64_t dir_fpos = 0;         // file position of the first directory block
    std::vector<UnitInfo> units;
    std::vector<BlockInfo> blocks;
    std::vector<DirBlockInfo> dir_blocks;
    std::vector<EntryInfo> entries;
};

// Where the archive goes: appended in order, plus the few fields written
// once what they describe is known (header, unit lengths).
class ArchiveSink {
public:
    virtual ~ArchiveSink() = default;
    virtual void write(const uint8_t *data, size_t n) = 0;
    // Overwrites n bytes at `pos`, all of them written before.
    virtual void patch(uint64_t pos, const uint8_t *data, size_t n) = 0;
};

constexpr uint64_t round_bytes_per_thread = uint64_t{8} << 20;

// Builds the archive.  Throws std::invalid_argument for members or plans
// the format cannot carry (with plan.strict also for what the reader would
// refuse: names of 260 bytes or more, comments of 80 or more, versions above
// 1.10, a stub that hides the header).
ArchiveResult write_archive(const std::vector<MemberSpec> &members, const WritePlan &plan);

// The same into a sink, holding only a round of input at a time (see
// WritePlan::round_bytes); ArchiveResult::bytes stays empty.  Members passed
// over (a null source) are missing from ArchiveResult::entries.
ArchiveResult write_archive(const std::vector<MemberSpec> &members, const WritePlan &plan, ArchiveSink &sink);

// The listing line the reader prints for a file member (directories print
// none), for tests that compare listings.
std::string listing_line(uint32_t size, uint16_t time, uint16_t date, const std::string &stored_name);

}  // namespace oxuw
