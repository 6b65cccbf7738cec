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
//
// Checkpoints.  Once the walk has gone back in the archive (a restart of a
// unit at or before the furthest one restarted, or one that must decode
// far into its unit to reach the member), the decoder keeps copies
// of its whole state at block boundaries (UnitCheckpoint), and a restart
// resumes from the last one of the unit at or before the member instead of
// decoding from the unit's first block.  Why that gives exactly the
// restart's bytes and state: a restart empties the unit state, the region
// list and the buffer and seeks to the first header; the fetches that
// follow within one decomp call are then a function of the file alone
// (each begins at a header before the end of the file, so the bit reader's
// first read there returns at least one byte, and nothing of its earlier
// window is ever fed).  A checkpoint is taken only after a run of fetches
// that went exactly so: one after another from a restart (or a resumed
// checkpoint), each beginning where the previous one left the stream and
// the region list (so no directory block read in between changed the
// list), none after a block that ended the unit (a new decomp call would
// go on where a single call stops).  It holds everything such a restart
// reaches after the same fetches: the unit state, the whole buffer, the
// region list, the bit reader (its window is what a directory block read
// at the end of the file is fed later) and the stream position.
// Checkpoints are taken at every block within dense_reach of the member
// a restart is for (a walk going back through a unit then resumes
// each member from its own block's) and spaced further apart before it.
// A member that begins in the block before the current one and ends past
// its start is served from the history in front of the current block, when
// that holds the earlier block's bytes as handed out and the state is the
// one a restart would reach again (serves_from_history).
#include "decode/framing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"
#include "decode/bitreader.h"
#include "decode/bwt.h"
#include "decode/lz.h"
#include "decode/member_cursor.h"
#include "decode/mmfilter.h"
#include "decode/output.h"
#include "platform/platform.h"

namespace oxu {

const int32_t overlaps[3][8] = {
    {0x8000, 0x10000, 0x12000, 0x18000, 0x1E000, 0x24000, 0x2A000, 0x30000},
    {0x8000, 0x10000, 0x12000, 0x18000, 0x1E000, 0x24000, 0x2A000, 0x30000},
    {0x8000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000},
};

namespace {

constexpr uint32_t buffer_slack = 512;      // extra capacity taken at each growth
constexpr int32_t history_limit = 0x80000;  // history plus stored/BWT block
constexpr uint32_t checkpoint_spacing = uint32_t{1} << 20;  // least decoded bytes between two
// Decoded bytes before a restart's member within which every block is kept
// (half the budget: blocks of half the buffer fill the rest).
constexpr uint64_t dense_reach = CheckpointStore::checkpoint_budget / 2;


}  // namespace

const UnitCheckpoint *CheckpointStore::find(uint32_t first_header, uint32_t offset)
{
    UnitCheckpoint *best = nullptr;
    for (const auto &kept : kept_)
        if (kept->first_header == first_header && kept->unit.unitoffset <= offset &&
            (!best || kept->unit.unitoffset > best->unit.unitoffset))
            best = kept.get();
    if (best) {
        best->used = ++clock_;
        best->behind = false;
        for (const auto &kept : kept_)
            if (kept->first_header == first_header && kept->unit.blockfpos > best->unit.blockfpos)
                kept->behind = true;
    }
    return best;
}

bool CheckpointStore::touch(uint32_t first_header, int64_t block_pos)
{
    for (const auto &kept : kept_)
        if (kept->first_header == first_header && kept->unit.blockfpos == block_pos) {
            kept->used = ++clock_;
            return true;
        }
    return false;
}

// The checkpoint evicted next: the least recently used of those behind a
// walk going back through its unit; else, from the unit that holds the
// most checkpoints, its least recently used one, so that units met in turn
// each keep some.
size_t CheckpointStore::victim() const
{
    size_t victim = kept_.size();
    for (size_t i = 0; i < kept_.size(); ++i)
        if (kept_[i]->behind && (victim == kept_.size() || kept_[i]->used < kept_[victim]->used))
            victim = i;
    if (victim < kept_.size())
        return victim;
    victim = 0;
    size_t victim_units = 0;
    for (size_t i = 0; i < kept_.size(); ++i) {
        const size_t same = static_cast<size_t>(
            std::count_if(kept_.begin(), kept_.end(), [&](const auto &other) {
                return other->first_header == kept_[i]->first_header;
            }));
        if (same > victim_units || (same == victim_units && kept_[i]->used < kept_[victim]->used)) {
            victim = i;
            victim_units = same;
        }
    }
    return victim;
}

// The lowest run of `count` free granules.
bool CheckpointStore::place(size_t count, size_t &first) const
{
    size_t run = 0;
    for (size_t i = 0; i < granules; ++i) {
        run = taken_[i] ? 0 : run + 1;
        if (run == count) {
            first = i + 1 - count;
            return true;
        }
    }
    return false;
}

void CheckpointStore::mark(const UnitCheckpoint &slot, bool taken)
{
    const size_t count = (slot.size + granule - 1) / granule;
    std::fill(taken_ + slot.first_granule, taken_ + slot.first_granule + count, taken);
}

CheckpointStore::~CheckpointStore() = default;

UnitCheckpoint *CheckpointStore::make(size_t buffer_size)
{
    if (buffer_size == 0 || buffer_size > checkpoint_budget)
        return nullptr;
    if (!region_) {
        region_ = platform::MappedRegion(checkpoint_budget);
        if (!region_)
            return nullptr;  // a checkpoint is never needed: the restart decodes
    }
    const size_t count = (buffer_size + granule - 1) / granule;
    size_t first = 0;
    while (!place(count, first)) {
        if (kept_.empty())
            return nullptr;
        const size_t evicted = victim();
        mark(*kept_[evicted], false);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(evicted));
    }
    std::unique_ptr<UnitCheckpoint> slot(new (std::nothrow) UnitCheckpoint);
    if (!slot)
        return nullptr;
    slot->buffer = region_.data() + first * granule;
    slot->size = buffer_size;
    slot->first_granule = first;
    slot->used = ++clock_;
    try {
        kept_.push_back(std::move(slot));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    mark(*kept_.back(), true);
    return kept_.back().get();
}

bool BlockBuffer::allocate_zeroed(size_t size, const AllocationGate *gate)
{
    if (keep_memory && bytes_ && capacity_ >= size) {
        std::memset(bytes_.data(), 0, size);
        live_ = true;
        return true;
    }
    release();
    live_ = bytes_.allocate_zeroed(size, gate, MemoryUse::block_buffer);
    capacity_ = live_ ? size : 0;
    return live_;
}

bool BlockBuffer::allocate(size_t size, const AllocationGate *gate)
{
    if (keep_memory && bytes_ && capacity_ >= size) {
        live_ = true;
        return true;
    }
    release();
    live_ = bytes_.allocate(size, gate, MemoryUse::resumed_buffer);
    capacity_ = live_ ? size : 0;
    return live_;
}

bool BlockBuffer::resize(size_t new_size, const AllocationGate *gate)
{
    if (keep_memory && live_ && capacity_ >= new_size)
        return true;
    if (!live_)
        release();  // nothing to keep
    if (!bytes_.resize(new_size, gate, MemoryUse::buffer_growth))
        return false;
    capacity_ = new_size;
    live_ = true;
    return true;
}

void BlockBuffer::release()
{
    live_ = false;
    if (!keep_memory) {
        bytes_.reset();
        capacity_ = 0;
    }
}

void UnitDecoder::adopt_memory(DecoderMemory &&memory)
{
    blockbuffer = std::move(memory.buffer);
    blockbuffer.keep_memory = true;
    blockbuffer.release();
    lz_ = std::move(memory.lz);
}

DecoderMemory UnitDecoder::give_memory()
{
    DecoderMemory memory;
    memory.buffer = std::move(blockbuffer);
    memory.buffer.keep_memory = true;
    memory.buffer.release();
    memory.lz = std::move(lz_);
    blockbuffer = BlockBuffer();
    lz_ = LzDecoder();
    return memory;
}

FetchStart UnitDecoder::fetch_start(int64_t header_pos) const
{
    FetchStart start;
    start.header_pos = header_pos;
    start.unit = state_;
    if (!blockbuffer)
        start.unit.exmemory = 0;  // a leftover: the fetch makes a fresh buffer
    start.has_buffer = static_cast<bool>(blockbuffer);
    start.regions = regions;
    return start;
}

UnitDecoder::~UnitDecoder() = default;

void UnitDecoder::forget_unit()
{
    blockbuffer.release();
    state_.prevfpos = 0xFFFFFFFFu;
    exact_run_ = false;
    if (hook)
        hook->unit_restarted(*this, state_.prevfpos);
}

// Grows the block buffer to `capacity` usable bytes, keeping its content and
// zeroing the new part.  On failure the buffer is freed.
int UnitDecoder::grow_buffer(uint32_t capacity)
{
    const size_t old_size = static_cast<size_t>(state_.exmemory) + 1;
    const size_t new_size = static_cast<size_t>(capacity) + 1;
    bool grown = blockbuffer.resize(new_size, &allocation_gate);
    if (!grown && hook && hook->memory_short(*this))
        grown = blockbuffer.resize(new_size, &allocation_gate);
    if (!grown) {
        blockbuffer.release();
        return bits.faults.fail(err::no_memory, "no memory for a block buffer of %u bytes", capacity);
    }
    if (new_size > old_size)
        std::memset(blockbuffer.data() + old_size, 0, new_size - old_size);
    state_.exmemory = capacity;
    return 0;
}

// Keeps the last `keep` bytes before the current block as its history.
void UnitDecoder::keep_history(uint32_t keep)
{
    redo_mm(regions, blockbuffer.data(), state_.exmemory, state_.blockstart, keep);
    if (keep < state_.blockstart) {
        std::memmove(blockbuffer.data(), blockbuffer.data() + (state_.blockstart - keep), keep);
        state_.blockstart = keep;
    }
}

void UnitDecoder::restart_unit(uint32_t first_header)
{
    state_.blockstart = state_.blocksize = state_.unitoffset = 0;
    regions.mmptr = 0;
    state_.exlast = state_.exprev = state_.exerror = 0;
    state_.prevfpos = first_header;
    archfile.seek(first_header);
    blockbuffer.release();
    exact_run_ = true;
    run_pos_ = first_header;
    run_regions_ = regions;
    history_from_ = no_history;
    next_checkpoint_ = 0;
    if (hook)
        hook->unit_restarted(*this, first_header);
}

void UnitDecoder::note_restart(uint32_t first_header, uint32_t offset)
{
    // A restart that goes back to a unit at or before the furthest one
    // restarted, or that must decode far into its unit to reach the
    // member, is a walk out of directory order: from then on checkpoints
    // are kept.
    const auto header = static_cast<int64_t>(first_header);
    if (header <= furthest_restart_ || offset >= checkpoint_spacing)
        gone_back_ = true;
    furthest_restart_ = std::max(furthest_restart_, header);
    target_offset_ = offset;
}

// Whether the member at `offset`, `size` bytes (more than none), can be
// served from the buffer as it is, without the restart that its beginning
// before the current block would otherwise take.  That gives exactly the
// restart's bytes and state when:
// - the current block ends a run of fetches that went as a restart's would,
//   and nothing has touched the stream, the region list or the bit reader
//   since its last fetch: a restart (or a resume) followed by the same
//   fetches reaches exactly this state;
// - the member begins in the block before the current one (so a restart
//   would hand out its first part from that block in one piece, as the
//   history does), whose bytes the history holds as they were handed out:
//   nothing re-filtered them (history_from_ says from where that holds);
// - the member does not end in that earlier block: a restart would fetch
//   the current block too, and no further, before it goes on as this
//   state does.
bool UnitDecoder::serves_from_history(uint32_t offset, uint32_t size) const
{
    if (!use_checkpoints || hook || !exact_run_ || !blockbuffer || state_.exerror || !state_.exprev)
        return false;
    if (offset < history_from_ || offset >= state_.unitoffset ||
        state_.unitoffset - offset > state_.blockstart)
        return false;
    if (archfile.tell() != run_pos_ || regions != run_regions_ || bits.state() != run_bits_)
        return false;
    const uint32_t back = state_.unitoffset - offset;
    if (member_header_size > back + state_.blocksize)
        return false;
    const uint8_t *const header = blockbuffer.data() + (state_.blockstart - back);
    const uint64_t end = uint64_t{offset} + member_header_size + get_uint16(header + 4) + size;
    return end > state_.unitoffset;
}

// Resumes the unit at `first_header` from its last checkpoint at or before
// `offset`.  False, changing nothing, when there is none (or no memory to
// put it back): the caller restarts the unit.
bool UnitDecoder::resume(uint32_t first_header, uint32_t offset)
{
    if (!use_checkpoints || !gone_back_)
        return false;
    const UnitCheckpoint *saved = checkpoints_.find(first_header, offset);
    if (!saved)
        return false;
    const size_t size = saved->size;
    if (!blockbuffer || static_cast<size_t>(state_.exmemory) + 1 != size) {
        if (!blockbuffer.allocate(size, &allocation_gate))
            return false;  // the restart frees and allocates as it always does
    }
    std::memcpy(blockbuffer.data(), saved->buffer, size);
    state_ = saved->unit;
    regions = saved->regions;
    bits.restore(saved->bits);
    archfile.seek(saved->stream_pos);
    exact_run_ = true;
    run_pos_ = saved->stream_pos;
    run_regions_ = saved->regions;
    run_bits_ = saved->bits;
    history_from_ = saved->history_from;
    const uint32_t end = state_.unitoffset + state_.blocksize;
    next_checkpoint_ = end + std::max(checkpoint_spacing, end / 4);
    ++resumed;
    if (hook)
        hook->unit_restarted(*this, first_header);
    return true;
}

// Keeps the state just after a fetch of an exact run as a checkpoint of
// the unit at `first_header`.
void UnitDecoder::keep_checkpoint(uint32_t first_header)
{
    const uint32_t end = state_.unitoffset + state_.blocksize;
    next_checkpoint_ = end + std::max(checkpoint_spacing, end / 4);
    if (checkpoints_.touch(first_header, state_.blockfpos))
        return;  // the same fetches from the same restart: the same state
    UnitCheckpoint *saved = checkpoints_.make(static_cast<size_t>(state_.exmemory) + 1);
    if (!saved)
        return;
    saved->first_header = first_header;
    saved->stream_pos = archfile.tell();
    saved->unit = state_;
    saved->regions = regions;
    saved->bits = bits.state();
    saved->history_from = history_from_;
    std::memcpy(saved->buffer, blockbuffer.data(), saved->size);
}

// Decodes the payload of the block just read into the buffer from `start`:
// `count` bytes nominal.  Returns the decoder's result.
int UnitDecoder::decode_payload(PayloadKind kind, uint32_t start, uint32_t count)
{
    int result;
    if (hook && hook->supply(*this, kind, start, count, result))
        return result;
    if (kind == PayloadKind::lz)
        result = lz_.expand(bits, regions, blockbuffer.data(), start, count, 1);
    else if (kind == PayloadKind::bwt)
        result = expand_bwt(bits, blockbuffer.data() + start, static_cast<int>(count), &allocation_gate);
    else
        result = bits.unstore(blockbuffer.data() + start, static_cast<int>(count));
    if (hook)
        hook->decoded(*this, kind, start, count, result);
    return result;
}

// Reads the next block of the unit into the buffer.  Returns 0 with the
// block in place, 1 when the unit has run out, or a negative code.  Leaves
// exerror set unless the block was decoded.
int UnitDecoder::fetch_block()
{
    state_.exerror = 1;
    if (state_.exlast)
        return 1;
    const int64_t header_pos = archfile.tell();
    if (header_pos < 0 || header_pos >= geometry.archsize)
        return 1;
    state_.blockfpos = header_pos;
    if (hook)
        hook->fetch_begins(*this, header_pos);
    // The run stays exact only while each fetch begins where the last left
    // the stream and the region list (see the head of this file).
    const bool exact = exact_run_ && header_pos == run_pos_ && regions == run_regions_;
    exact_run_ = false;
    // The block before this one begins at this unit offset; its bytes stay
    // as they were handed out only while no region list re-filters the
    // history (here) or restores regions in it (after an LZ block).
    const uint32_t previous_start = state_.unitoffset;
    const bool history_kept = regions.mmptr <= 0;

    state_.blockstart += state_.blocksize;
    state_.unitoffset += state_.blocksize;
    bits.init_getbits();

    const uint32_t method = bits.read_bits(4);
    if (method > method_lz_alt)
        return bits.faults.fail_at(err::damaged, static_cast<uint64_t>(header_pos),
                                   "block method %u is none of stored (0), LZ (1, 3) and "
                                   "block-sorting (2)", method);
    state_.exlast = static_cast<uint8_t>(bits.read_bits(1));
    state_.blocksize = bits.read_bits(20);
    const uint32_t nextpos = bits.read_bits(20);

    if (!blockbuffer) {
        state_.exmemory = state_.blocksize + buffer_slack;
        const size_t size = static_cast<size_t>(state_.exmemory) + 1;
        if (!blockbuffer.allocate_zeroed(size, &allocation_gate) && hook && hook->memory_short(*this))
            blockbuffer.allocate_zeroed(size, &allocation_gate);
        if (!blockbuffer)
            return bits.faults.fail(err::no_memory, "no memory for a block buffer of %u bytes",
                                    state_.exmemory);
    }

    if (method == method_lz || method == method_lz_alt) {
        if (state_.exprev) {
            const uint32_t row = bits.read_bits(2);
            if (row > 2)
                return bits.faults.fail_at(err::damaged, static_cast<uint64_t>(header_pos),
                                           "LZ block with history row %u (0 to 2 exist)", row);
            const uint32_t col = bits.read_bits(3);
            keep_history(static_cast<uint32_t>(overlaps[row][col]));
        } else {
            // First block since the restart: the overlap fields are there
            // but mean nothing; the header's 45 bits left 11 in the reader.
            bits.drop_bits(5);
        }
        if (state_.exmemory < state_.blockstart + state_.blocksize) {
            int result = grow_buffer(state_.blockstart + state_.blocksize + buffer_slack);
            if (result < 0)
                return result;
        }
        const int produced = decode_payload(PayloadKind::lz, state_.blockstart, state_.blocksize);
        if (produced < 0)
            return produced;
        if (static_cast<uint32_t>(produced) < state_.blocksize) {
            state_.blocksize = static_cast<uint32_t>(produced);
            state_.exlast = 1;
        }
    } else {
        if (state_.exmemory < state_.blocksize) {
            int result = grow_buffer(state_.blocksize + buffer_slack);
            if (result < 0)
                return result;
        }
        if (!state_.exlast) {
            // History and block together stay within history_limit bytes
            // (unless the block alone is larger) and within the buffer.
            int32_t keep = history_limit - static_cast<int32_t>(state_.blocksize);
            if (keep < 0)
                keep = 0;
            else if (static_cast<uint32_t>(keep) > state_.exmemory - state_.blocksize)
                keep = static_cast<int32_t>(state_.exmemory - state_.blocksize);
            keep_history(static_cast<uint32_t>(keep));
        } else {
            state_.blockstart = 0;
        }
        regions.mmptr = 0;
        if (method == method_bwt) {
            const int result = decode_payload(PayloadKind::bwt, state_.blockstart, state_.blocksize);
            if (result < 0)
                return result;
        } else {
            const int got = decode_payload(PayloadKind::stored, state_.blockstart, state_.blocksize);
            if (got < 0)
                return got;
            if (static_cast<uint32_t>(got) < state_.blocksize) {
                state_.blocksize = static_cast<uint32_t>(got);
                state_.exlast = 1;
            }
        }
    }

    // Block positions are 32-bit sums.  A chain that does not move forward
    // (nextpos 0, or a sum that wraps round in a file of 4 GiB or more)
    // would fetch the same blocks forever: its block is the unit's last.
    const uint32_t next_header = static_cast<uint32_t>(header_pos) + nextpos;
    if (next_header <= static_cast<uint32_t>(header_pos))
        state_.exlast = 1;
    archfile.seek(next_header);
    state_.exerror = 0;
    state_.exprev = 1;
    history_from_ = history_kept && regions.mmptr <= 0
                        ? std::max(previous_start, state_.unitoffset - state_.blockstart)
                        : no_history;
    if (exact) {
        exact_run_ = true;
        run_pos_ = archfile.tell();
        run_regions_ = regions;
        run_bits_ = bits.state();
        // Out of order, a checkpoint at every block within dense_reach
        // of the member the restart was for (a walk going back through
        // the unit resumes at each of them; a copy of the buffer costs
        // less than decoding a block again), and spaced further apart
        // elsewhere.
        const uint32_t end = state_.unitoffset + state_.blocksize;
        const bool near_target = uint64_t{end} + dense_reach >= target_offset_ &&
                                 end <= uint64_t{target_offset_} + dense_reach;
        if (gone_back_ && use_checkpoints && (end >= next_checkpoint_ || near_target))
            keep_checkpoint(state_.prevfpos);
    }
    return 0;
}

int UnitDecoder::decomp(Sink &out, uint32_t unitpos, uint32_t offset, uint32_t size, int attrib,
                        bool *ran_out)
{
    MemberCursor member(*this, out, unitpos, offset, size, attrib);
    int result;
    while ((result = member.step()) == 0) {
    }
    if (ran_out)
        *ran_out = member.ran_out();
    return result < 0 ? result : 0;
}

}  // namespace oxu
