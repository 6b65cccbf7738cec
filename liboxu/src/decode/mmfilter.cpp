// SPDX-License-Identifier: MIT
// The multimedia filter: a byte-wise delta over regions of an LZ block.
//
// Entry i of mmlist starts a region at its position (bits 0..23) with the
// delta distance d (bits 24..31, 0 = unfiltered); the region runs to the next
// entry's position, the last one to an end given by the operation.  The LZ
// decoder writes filtered bytes f[q]; the restored byte is
// r[q] = f[q] + (byte at q - d, as it stands when q is restored).
// reverse_mm restores upward; redo_mm undoes exactly that, downward, over the
// bytes that stay as history.
//
// The list may hold anything a damaged stream produced (a directory block
// may also leave entries in any order), so both operations clamp every range
// to the buffer, and a byte before the buffer's start reads as 0.
#include "decode/mmfilter.h"

#include <algorithm>


namespace oxu {

namespace {

constexpr uint32_t position_mask = 0xFFFFFF;

int entry_count(const RegionList &regions)
{
    return std::clamp(regions.mmptr, 0, mmlist_size);
}

uint32_t position_of(uint32_t entry) { return entry & position_mask; }
uint32_t distance_of(uint32_t entry) { return entry >> 24; }

}  // namespace

bool RegionList::operator==(const RegionList &other) const
{
    const int n = entry_count(*this);
    return mmptr == other.mmptr && std::equal(mmlist, mmlist + n, other.mmlist);
}

void reverse_mm(const RegionList &regions, uint8_t *buffer, uint32_t end)
{
    const uint32_t *const mmlist = regions.mmlist;
    const int n = entry_count(regions);
    for (int i = 0; i < n; ++i) {
        const uint32_t d = distance_of(mmlist[i]);
        if (d == 0)
            continue;
        const uint32_t from = position_of(mmlist[i]);
        const uint32_t to = std::min(i < n - 1 ? position_of(mmlist[i + 1]) : end, end);
        // The first d bytes of the buffer have no byte d places back; adding
        // 0 leaves them as they are.
        for (uint32_t q = std::max(from, d); q < to; ++q)
            buffer[q] = static_cast<uint8_t>(buffer[q] + buffer[q - d]);
    }
}

void redo_mm(const RegionList &regions, uint8_t *blockbuffer, uint32_t exmemory,
             uint32_t blockstart, uint32_t keep)
{
    if (blockbuffer == nullptr)
        return;
    const uint32_t *const mmlist = regions.mmlist;
    const uint32_t buffer_size = exmemory + 1;
    const uint32_t history_start = keep > blockstart ? 0 : blockstart - keep;
    uint8_t *const buffer = blockbuffer;

    const int n = entry_count(regions);
    for (int i = n - 1; i >= 0; --i) {
        const uint32_t d = distance_of(mmlist[i]);
        if (d == 0)
            continue;
        const uint32_t from = std::max(position_of(mmlist[i]), history_start);
        const uint32_t to = std::min(
            i < n - 1 ? position_of(mmlist[i + 1]) : blockstart, buffer_size);
        // Downward, so every byte read d places back still has the form that
        // reverse_mm read there.  Below d, the byte before the buffer is 0.
        for (uint32_t q = to; q > from && q > d;) {
            --q;
            buffer[q] = static_cast<uint8_t>(buffer[q] - buffer[q - d]);
        }
        if (from == history_start)
            break;
    }
}

}  // namespace oxu
