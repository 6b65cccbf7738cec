// SPDX-License-Identifier: MIT
// Block framing and member decompression: decodes a compression unit block
// by block and delivers one member's bytes, keeping the unit state between
// calls so that consecutive members of a unit are decoded once.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "decode/bitreader.h"
#include "decode/mmfilter.h"
#include "decode/output.h"
#include "parallel/block_hook.h"
#include "io/input.h"
#include "oxu/reader.h"

namespace oxu {

// History kept in front of an LZ block, by its overlap row and column.
extern const int32_t overlaps[3][8];

// Bytes of a unit before its first block header.
constexpr uint32_t unit_header_skip = 6;

// Block methods as a block header gives them; higher values are damage.
enum BlockMethod : uint32_t { method_stored = 0, method_lz = 1, method_bwt = 2, method_lz_alt = 3 };

// The leading fields of a block header, taken from its first 6 bytes
// without a bit reader (for looking along a unit's chain of headers):
// bit fields in stream order method 4, lastblock 1, blocklen 20, nextpos 20.
struct BlockHeaderFields {
    uint32_t method;
    bool last;
    uint32_t blocklen;
    uint32_t nextpos;  // from this header's first byte to the next header
};

inline BlockHeaderFields peek_block_header(const uint8_t (&header)[6])
{
    const uint64_t fields = get_uint32(header) | uint64_t{get_uint16(header + 4)} << 32;
    return {static_cast<uint32_t>(fields & 0xF), ((fields >> 4) & 1) != 0,
            static_cast<uint32_t>((fields >> 5) & 0xFFFFF),
            static_cast<uint32_t>((fields >> 25) & 0xFFFFF)};
}

// Where the archive lies in its file; set when the archive is opened.
struct ArchiveGeometry {
    int64_t archsize = 0;   // size of the archive file in bytes
    uint32_t exesize = 0;   // file position of the archive's first byte (stub length)
};

// The decoder of the compression unit in progress.  It reads through the
// reader object's one archive stream and bit reader, and shares its region
// list with the directory stream.
struct UnitDecoder {
    UnitDecoder(ArchiveStream &stream, BitReader &bit_reader, RegionList &region_list,
                const ArchiveGeometry &archive)
        : archfile(stream), bits(bit_reader), regions(region_list), geometry(archive) {}
    ~UnitDecoder();
    UnitDecoder(const UnitDecoder &) = delete;
    UnitDecoder &operator=(const UnitDecoder &) = delete;

    ArchiveStream &archfile;
    BitReader &bits;
    RegionList &regions;
    const ArchiveGeometry &geometry;

    uint8_t *blockbuffer = nullptr;  // history followed by the current block, or nullptr
    uint32_t exmemory = 0;           // usable capacity of blockbuffer (allocated size less one)
    uint32_t blockstart = 0;         // index of the current block's first byte = history length
    uint32_t blocksize = 0;          // decoded bytes of the current block
    uint32_t unitoffset = 0;         // offset in the unit's decoded stream of the block's first byte
    uint32_t prevfpos = 0xFFFFFFFFu; // file position of the first block header of the unit in progress
    uint8_t exlast = 0;              // the block fetched in this call is the unit's last
    uint8_t exprev = 0;              // a block has been decoded since the unit was (re)started
    uint8_t exerror = 0;             // a block fetch began and did not complete, or the unit ran out
    int64_t blockfpos = -1;          // file position of the header of the last block fetched
    OutputStage output;              // the member being written: sink, CRC register, carry
    BlockHook *hook = nullptr;       // the parallel engine's view of the fetches, or none (serial)

    // Writes the member's bytes to out.  Returns 0 (output.crc then holds
    // the member's CRC-32, or the running register if the unit ran out,
    // which `ran_out` tells), or a negative code (err::write_failed when a
    // write failed).
    int decomp(Sink &out, uint32_t unitpos, uint32_t offset, uint32_t size, int attrib,
               bool *ran_out = nullptr);

    // Forgets the unit in progress (the next decomp starts its unit afresh).
    void forget_unit();

    // Reads the next block of the unit into the buffer.  Returns 0 with the
    // block in place, 1 when the unit has run out, or a negative code.
    // Leaves exerror set unless the block was decoded.
    int fetch_block();

    // Starts the unit whose first block header is at `first_header` afresh,
    // as decomp does on a restart.
    void restart_unit(uint32_t first_header);

private:
    int grow_buffer(uint32_t capacity);
    void keep_history(uint32_t keep);
    int decode_payload(PayloadKind kind, uint32_t start, uint32_t count);
};

}  // namespace oxu
