// SPDX-License-Identifier: MIT
// Block framing and member decompression.
//
// A compression unit is a chain of blocks that decodes to one byte stream;
// the members of the unit lie in it one after another, each behind an
// 11-byte member header whose bytes 4..5 count further bytes to skip.
// decomp decodes the unit block by block into blockbuffer, behind the
// history that the next block may refer to, and hands the member's bytes to
// the output.  The unit state (buffer, block position, stream position at
// the next block header) survives the call, so that members extracted in
// directory order decode their unit once.
//
// Block header, bit fields in stream order: method 4, lastblock 1,
// blocklen 20, nextpos 20, and for LZ blocks overlap_row 2 and overlap_col 3.
// Stored bytes begin 6 bytes after the header's first byte; nextpos counts
// from that first byte to the next block's header.
//
// Buffer layout: blockbuffer holds exmemory + 1 bytes (the block-sorting
// decoder writes one position past the block); the current block occupies
// [blockstart, blockstart + blocksize) with the history in front, and
// blockstart + blocksize <= exmemory holds after every fetch.
//
// A unit runs out, and the member stays incomplete, after its last block
// (the lastblock flag, a block that decoded short, or a nextpos that does
// not move forward: 0, or a 32-bit sum that wraps round) and when the next
// header would lie at or beyond the end of the file.
#include "decode/framing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/bwt.h"
#include "decode/lz.h"
#include "decode/mmfilter.h"
#include "decode/output.h"

namespace oxu {

const int32_t overlaps[3][8] = {
    {0x8000, 0x10000, 0x12000, 0x18000, 0x1E000, 0x24000, 0x2A000, 0x30000},
    {0x8000, 0x10000, 0x12000, 0x18000, 0x1E000, 0x24000, 0x2A000, 0x30000},
    {0x8000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000},
};

namespace {

constexpr uint32_t member_header_size = 11;
constexpr uint32_t buffer_slack = 512;      // extra capacity taken at each growth
constexpr int32_t history_limit = 0x80000;  // history plus stored/BWT block


}  // namespace

UnitDecoder::~UnitDecoder()
{
    std::free(blockbuffer);
}

void UnitDecoder::forget_unit()
{
    std::free(blockbuffer);
    blockbuffer = nullptr;
    prevfpos = 0xFFFFFFFFu;
    if (hook)
        hook->unit_restarted(*this, prevfpos);
}

// Grows the block buffer to `capacity` usable bytes, keeping its content and
// zeroing the new part.  On failure the buffer is freed.
int UnitDecoder::grow_buffer(uint32_t capacity)
{
    const size_t old_size = static_cast<size_t>(exmemory) + 1;
    const size_t new_size = static_cast<size_t>(capacity) + 1;
    void *grown = std::realloc(blockbuffer, new_size);
    if (!grown) {
        std::free(blockbuffer);
        blockbuffer = nullptr;
        return bits.faults.fail(err::no_memory, "no memory for a block buffer of %u bytes", capacity);
    }
    blockbuffer = static_cast<uint8_t *>(grown);
    if (new_size > old_size)
        std::memset(blockbuffer + old_size, 0, new_size - old_size);
    exmemory = capacity;
    return 0;
}

// Keeps the last `keep` bytes before the current block as its history.
void UnitDecoder::keep_history(uint32_t keep)
{
    redo_mm(regions, blockbuffer, exmemory, blockstart, keep);
    if (keep < blockstart) {
        std::memmove(blockbuffer, blockbuffer + (blockstart - keep), keep);
        blockstart = keep;
    }
}

void UnitDecoder::restart_unit(uint32_t first_header)
{
    blockstart = blocksize = unitoffset = 0;
    regions.mmptr = 0;
    exlast = exprev = exerror = 0;
    prevfpos = first_header;
    archfile.seek(first_header);
    std::free(blockbuffer);
    blockbuffer = nullptr;
    if (hook)
        hook->unit_restarted(*this, first_header);
}

// Decodes the payload of the block just read into the buffer from `start`:
// `count` bytes nominal.  Returns the decoder's result.
int UnitDecoder::decode_payload(PayloadKind kind, uint32_t start, uint32_t count)
{
    int result;
    if (hook && hook->supply(*this, kind, start, count, result))
        return result;
    if (kind == PayloadKind::lz)
        result = expand_lz(bits, regions, blockbuffer, start, count, 1);
    else if (kind == PayloadKind::bwt)
        result = expand_bwt(bits, blockbuffer + start, static_cast<int>(count));
    else
        result = bits.unstore(blockbuffer + start, static_cast<int>(count));
    if (hook)
        hook->decoded(*this, kind, start, count, result);
    return result;
}

// Reads the next block of the unit into the buffer.  Returns 0 with the
// block in place, 1 when the unit has run out, or a negative code.  Leaves
// exerror set unless the block was decoded.
int UnitDecoder::fetch_block()
{
    exerror = 1;
    if (exlast)
        return 1;
    const int64_t header_pos = archfile.tell();
    if (header_pos < 0 || header_pos >= geometry.archsize)
        return 1;
    blockfpos = header_pos;
    if (hook)
        hook->fetch_begins(*this, header_pos);

    blockstart += blocksize;
    unitoffset += blocksize;
    bits.init_getbits();

    const uint32_t method = bits.readbits(4);
    if (method > method_lz_alt)
        return bits.faults.fail_at(err::damaged, static_cast<uint64_t>(header_pos),
                                   "block method %u is none of stored (0), LZ (1, 3) and "
                                   "block-sorting (2)", method);
    exlast = static_cast<uint8_t>(bits.readbits(1));
    blocksize = bits.readbits(20);
    const uint32_t nextpos = bits.readbits(20);

    if (!blockbuffer) {
        exmemory = blocksize + buffer_slack;
        blockbuffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(exmemory) + 1, 1));
        if (!blockbuffer)
            return bits.faults.fail(err::no_memory, "no memory for a block buffer of %u bytes",
                                    exmemory);
    }

    if (method == method_lz || method == method_lz_alt) {
        if (exprev) {
            const uint32_t row = bits.readbits(2);
            if (row > 2)
                return bits.faults.fail_at(err::damaged, static_cast<uint64_t>(header_pos),
                                           "LZ block with history row %u (0 to 2 exist)", row);
            const uint32_t col = bits.readbits(3);
            keep_history(static_cast<uint32_t>(overlaps[row][col]));
        } else {
            // First block since the restart: the overlap fields are there
            // but mean nothing; the header's 45 bits left 11 in the reader.
            bits.dropbits(5);
        }
        if (exmemory < blockstart + blocksize) {
            int result = grow_buffer(blockstart + blocksize + buffer_slack);
            if (result < 0)
                return result;
        }
        const int produced = decode_payload(PayloadKind::lz, blockstart, blocksize);
        if (produced < 0)
            return produced;
        if (static_cast<uint32_t>(produced) < blocksize) {
            blocksize = static_cast<uint32_t>(produced);
            exlast = 1;
        }
    } else {
        if (exmemory < blocksize) {
            int result = grow_buffer(blocksize + buffer_slack);
            if (result < 0)
                return result;
        }
        if (!exlast) {
            // History and block together stay within history_limit bytes
            // (unless the block alone is larger) and within the buffer.
            int32_t keep = history_limit - static_cast<int32_t>(blocksize);
            if (keep < 0)
                keep = 0;
            else if (static_cast<uint32_t>(keep) > exmemory - blocksize)
                keep = static_cast<int32_t>(exmemory - blocksize);
            keep_history(static_cast<uint32_t>(keep));
        } else {
            blockstart = 0;
        }
        regions.mmptr = 0;
        if (method == method_bwt) {
            const int result = decode_payload(PayloadKind::bwt, blockstart, blocksize);
            if (result < 0)
                return result;
        } else {
            const int got = decode_payload(PayloadKind::stored, blockstart, blocksize);
            if (got < 0)
                return got;
            if (static_cast<uint32_t>(got) < blocksize) {
                blocksize = static_cast<uint32_t>(got);
                exlast = 1;
            }
        }
    }

    // Block positions are 32-bit sums.  A chain that does not move forward
    // (nextpos 0, or a sum that wraps round in a file of 4 GiB or more)
    // would fetch the same blocks forever: its block is the unit's last.
    const uint32_t next_header = static_cast<uint32_t>(header_pos) + nextpos;
    if (next_header <= static_cast<uint32_t>(header_pos))
        exlast = 1;
    archfile.seek(next_header);
    exerror = 0;
    exprev = 1;
    return 0;
}

int UnitDecoder::decomp(Sink &out, uint32_t unitpos, uint32_t offset, uint32_t size, int attrib,
                        bool *ran_out)
{
    if (ran_out)
        *ran_out = false;
    output.out = &out;
    output.written = 0;
    if (size == 0) {
        output.crc = 0;
        return 0;
    }
    output.crc = 0xFFFFFFFFu;
    output.e8extra = 0;
    exlast = 0;
    const uint32_t total = size;
    uint32_t pos = 0;  // member bytes handed to the output so far
    uint8_t member_header[member_header_size];
    uint32_t header_have = 0;
    uint32_t skipped = 0;
    output.e8t = (attrib & 2) ? 2 : (attrib & 4) ? 4 : 0;

    const uint32_t first_header = geometry.exesize + unitpos + unit_header_skip;
    if (first_header != prevfpos || unitoffset > offset)
        restart_unit(first_header);

    while (size != 0) {
        if (exerror)
            return bits.faults.fail_at(err::damaged, static_cast<uint64_t>(blockfpos),
                                       "the unit ended or failed at this block, before the "
                                       "member's data at offset %u", offset);
        if (offset < unitoffset + blocksize) {
            const uint32_t into = offset - unitoffset;
            const uint8_t *p = blockbuffer + blockstart + into;
            uint32_t avail = blocksize - into;
            bool used_up = false;

            if (header_have < member_header_size) {
                const uint32_t n = std::min(member_header_size - header_have, avail);
                std::memcpy(member_header + header_have, p, n);
                header_have += n;
                p += n;
                offset += n;
                avail -= n;
                used_up = header_have < member_header_size;
            }
            if (!used_up) {
                const uint32_t skiplen = get_uint16(member_header + 4);
                if (skipped < skiplen) {
                    const uint32_t n = std::min(skiplen - skipped, avail);
                    skipped += n;
                    p += n;
                    offset += n;
                    avail -= n;
                    used_up = skipped < skiplen;
                }
            }
            if (!used_up) {
                const uint32_t n = std::min(avail, size);
                if (n > 0) {
                    if (output.e8t == 0) {
                        if (output.crc_write(p, n) < 0)
                            return err::write_failed;
                    } else {
                        const int result =
                            output.e8ut_crc_write(p, static_cast<int>(n), pos, total, n == size);
                        if (result < 0)
                            return result;
                        pos += n;
                    }
                    size -= n;
                    offset += n;
                }
            }
        }
        if (size == 0)
            break;
        const int fetched = fetch_block();
        if (fetched < 0)
            return fetched;
        if (fetched > 0) {
            if (ran_out)
                *ran_out = true;
            return 0;  // the unit ran out: the CRC register stays uncomplemented
        }
    }
    output.crc = ~output.crc;
    return 0;
}

}  // namespace oxu
