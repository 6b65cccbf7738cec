// SPDX-License-Identifier: MIT
// Block framing and member decompression.
//
// A compression unit is a chain of blocks that decodes to one byte stream;
// the members of the unit lie in it one after another, each behind an
// 11-byte member header whose bytes 4..5 count further bytes to skip.
// decomp decodes the unit block by block into g_blockbuffer, behind the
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
// Buffer layout: g_blockbuffer holds g_exmemory + 1 bytes (the block-sorting
// decoder writes one position past the block); the current block occupies
// [g_blockstart, g_blockstart + g_blocksize) with the history in front, and
// g_blockstart + g_blocksize <= g_exmemory holds after every fetch.
//
// A unit runs out, and the member stays incomplete, after its last block
// (the lastblock flag, a block that decoded short, or a nextpos that does
// not move forward: 0, or a 32-bit sum that wraps round) and when the next
// header would lie at or beyond the end of the file.
#include "decode/framing.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"
#include "common/state.h"
#include "decode/bitreader.h"
#include "decode/bwt.h"
#include "decode/lz.h"
#include "decode/mmfilter.h"
#include "decode/output.h"

const int32_t g_overlaps[3][8] = {
    {0x8000, 0x10000, 0x12000, 0x18000, 0x1E000, 0x24000, 0x2A000, 0x30000},
    {0x8000, 0x10000, 0x12000, 0x18000, 0x1E000, 0x24000, 0x2A000, 0x30000},
    {0x8000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000},
};

namespace {

constexpr uint32_t unit_header_skip = 6;    // bytes before a unit's first block header
constexpr uint32_t member_header_size = 11;
constexpr uint32_t buffer_slack = 512;      // extra capacity taken at each growth
constexpr int32_t history_limit = 0x80000;  // history plus stored/BWT block

enum block_method : uint32_t { method_stored = 0, method_lz = 1, method_bwt = 2, method_lz_alt = 3 };

// Grows the block buffer to `capacity` usable bytes, keeping its content and
// zeroing the new part.  On failure the buffer is freed.
int grow_buffer(uint32_t capacity)
{
    const size_t old_size = static_cast<size_t>(g_exmemory) + 1;
    const size_t new_size = static_cast<size_t>(capacity) + 1;
    void *grown = std::realloc(g_blockbuffer, new_size);
    if (!grown) {
        std::free(g_blockbuffer);
        g_blockbuffer = nullptr;
        return err::no_memory;
    }
    g_blockbuffer = static_cast<uint8_t *>(grown);
    if (new_size > old_size)
        std::memset(g_blockbuffer + old_size, 0, new_size - old_size);
    g_exmemory = capacity;
    return 0;
}

// Keeps the last `keep` bytes before the current block as its history.
void keep_history(uint32_t keep)
{
    redo_mm(keep);
    if (keep < g_blockstart) {
        std::memmove(g_blockbuffer, g_blockbuffer + (g_blockstart - keep), keep);
        g_blockstart = keep;
    }
}

void restart_unit(uint32_t first_header)
{
    g_blockstart = g_blocksize = g_unitoffset = 0;
    g_mmptr = 0;
    g_exlast = g_exprev = g_exerror = 0;
    g_prevfpos = first_header;
    fseeko(g_archfile, static_cast<off_t>(first_header), SEEK_SET);
    std::free(g_blockbuffer);
    g_blockbuffer = nullptr;
}

// Reads the next block of the unit into the buffer.  Returns 0 with the
// block in place, 1 when the unit has run out, or a negative code.  Leaves
// g_exerror set unless the block was decoded.
int fetch_block()
{
    g_exerror = 1;
    if (g_exlast)
        return 1;
    const off_t header_pos = ftello(g_archfile);
    if (header_pos < 0 || header_pos >= g_archsize)
        return 1;

    g_blockstart += g_blocksize;
    g_unitoffset += g_blocksize;
    init_getbits();

    const uint32_t method = readbits(4);
    if (method > method_lz_alt)
        return err::damaged;
    g_exlast = static_cast<uint8_t>(readbits(1));
    g_blocksize = readbits(20);
    const uint32_t nextpos = readbits(20);

    if (!g_blockbuffer) {
        g_exmemory = g_blocksize + buffer_slack;
        g_blockbuffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(g_exmemory) + 1, 1));
        if (!g_blockbuffer)
            return err::no_memory;
    }

    if (method == method_lz || method == method_lz_alt) {
        if (g_exprev) {
            const uint32_t row = readbits(2);
            if (row > 2)
                return err::damaged;
            const uint32_t col = readbits(3);
            keep_history(static_cast<uint32_t>(g_overlaps[row][col]));
        } else {
            // First block since the restart: the overlap fields are there
            // but mean nothing; the header's 45 bits left 11 in the reader.
            dropbits(5);
        }
        if (g_exmemory < g_blockstart + g_blocksize) {
            int result = grow_buffer(g_blockstart + g_blocksize + buffer_slack);
            if (result < 0)
                return result;
        }
        const int produced = expand_lz(g_blockbuffer, g_blockstart, g_blocksize, 1);
        if (produced < 0)
            return produced;
        if (static_cast<uint32_t>(produced) < g_blocksize) {
            g_blocksize = static_cast<uint32_t>(produced);
            g_exlast = 1;
        }
    } else {
        if (g_exmemory < g_blocksize) {
            int result = grow_buffer(g_blocksize + buffer_slack);
            if (result < 0)
                return result;
        }
        if (!g_exlast) {
            // History and block together stay within history_limit bytes
            // (unless the block alone is larger) and within the buffer.
            int32_t keep = history_limit - static_cast<int32_t>(g_blocksize);
            if (keep < 0)
                keep = 0;
            else if (static_cast<uint32_t>(keep) > g_exmemory - g_blocksize)
                keep = static_cast<int32_t>(g_exmemory - g_blocksize);
            keep_history(static_cast<uint32_t>(keep));
        } else {
            g_blockstart = 0;
        }
        g_mmptr = 0;
        uint8_t *block = g_blockbuffer + g_blockstart;
        if (method == method_bwt) {
            const int result = expand_bwt(block, static_cast<int>(g_blocksize));
            if (result < 0)
                return result;
        } else {
            const int got = unstore(block, static_cast<int>(g_blocksize));
            if (got < 0)
                return got;
            if (static_cast<uint32_t>(got) < g_blocksize) {
                g_blocksize = static_cast<uint32_t>(got);
                g_exlast = 1;
            }
        }
    }

    // Block positions are 32-bit sums.  A chain that does not move forward
    // (nextpos 0, or a sum that wraps round in a file of 4 GiB or more)
    // would fetch the same blocks forever: its block is the unit's last.
    const uint32_t next_header = static_cast<uint32_t>(header_pos) + nextpos;
    if (next_header <= static_cast<uint32_t>(header_pos))
        g_exlast = 1;
    fseeko(g_archfile, static_cast<off_t>(next_header), SEEK_SET);
    g_exerror = 0;
    g_exprev = 1;
    return 0;
}

}  // namespace

int decomp(FILE *out, uint32_t unitpos, uint32_t offset, uint32_t size, int attrib)
{
    if (size == 0) {
        g_crc = 0;
        return 0;
    }
    g_crc = 0xFFFFFFFFu;
    g_e8extra = 0;
    g_exlast = 0;
    const uint32_t total = size;
    uint32_t pos = 0;  // member bytes handed to the output so far
    uint8_t member_header[member_header_size];
    uint32_t header_have = 0;
    uint32_t skipped = 0;
    g_e8t = (attrib & 2) ? 2 : (attrib & 4) ? 4 : 0;

    const uint32_t first_header = g_exesize + unitpos + unit_header_skip;
    if (first_header != g_prevfpos || g_unitoffset > offset)
        restart_unit(first_header);

    while (size != 0) {
        if (g_exerror)
            return err::damaged;
        if (offset < g_unitoffset + g_blocksize) {
            const uint32_t into = offset - g_unitoffset;
            const uint8_t *p = g_blockbuffer + g_blockstart + into;
            uint32_t avail = g_blocksize - into;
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
                    if (g_e8t == 0) {
                        g_crc = block_crc(p, n, g_crc);
                        if (std::fwrite(p, 1, n, out) != n)
                            return err::write_failed;
                    } else {
                        const int result =
                            e8ut_crc_write(out, p, static_cast<int>(n), pos, total, n == size);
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
        if (fetched > 0)
            return 0;  // the unit ran out: g_crc stays uncomplemented
    }
    g_crc = ~g_crc;
    return 0;
}
