// SPDX-License-Identifier: MIT
// Block framing and member decompression: decodes a compression unit block
// by block and delivers one member's bytes, keeping the unit state between
// calls so that consecutive members of a unit are decoded once.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "common/bytes.h"
#include "decode/bitreader.h"
#include "decode/lz.h"
#include "decode/mmfilter.h"
#include "decode/output.h"
#include "decode/block_hook.h"
#include "decode/heap_memory.h"
#include "io/input.h"
#include "platform/platform.h"
#include "oxu/reader.h"

namespace oxu {

// History kept in front of an LZ block, by its overlap row and column.
extern const int32_t overlaps[3][8];

// Bytes of a unit before its first block header.
constexpr uint32_t unit_header_skip = 6;

// Bytes of the header in front of each member in a unit's decoded stream
// (bytes 4..5 count further bytes to skip).
constexpr uint32_t member_header_size = 11;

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

// The unit decoder's own state besides its buffer, as one plain value: a
// snapshot is a copy, and two states compare equal exactly when every byte
// of them does (no padding, which the static_assert keeps true, so a field
// added here is compared too).
struct UnitState {
    uint32_t exmemory = 0;           // usable capacity of blockbuffer (allocated size less one)
    uint32_t blockstart = 0;         // index of the current block's first byte = history length
    uint32_t blocksize = 0;          // decoded bytes of the current block
    uint32_t unitoffset = 0;         // offset in the unit's decoded stream of the block's first byte
    uint32_t prevfpos = 0xFFFFFFFFu; // file position of the first block header of the unit in progress
    uint32_t exlast = 0;             // the block fetched in this call is the unit's last
    uint32_t exprev = 0;             // a block has been decoded since the unit was (re)started
    uint32_t exerror = 0;            // a block fetch began and did not complete, or the unit ran out
    int64_t blockfpos = -1;          // file position of the header of the last block fetched

    bool operator==(const UnitState &other) const
    {
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
    bool operator!=(const UnitState &other) const { return !(*this == other); }
};
static_assert(std::has_unique_object_representations_v<UnitState>,
              "UnitState is compared byte for byte: no padding, no floating point");

// Everything a block fetch's outcome depends on besides the bytes of the
// file and of the block buffer: where its header is, the unit state (the
// capacity counts only while a buffer exists: without one the fetch makes
// a fresh buffer) and the region list that the next history move
// re-filters by.  Two fetches that begin from equal FetchStarts over the
// same file and buffer content do exactly the same.
struct FetchStart {
    int64_t header_pos = 0;
    UnitState unit;
    bool has_buffer = false;
    RegionList regions;

    bool operator==(const FetchStart &other) const
    {
        return header_pos == other.header_pos && unit == other.unit &&
               has_buffer == other.has_buffer && regions == other.regions;
    }
    bool operator!=(const FetchStart &other) const { return !(*this == other); }
};

// A unit decoder's whole state at a block boundary, kept so that a later
// restart of the unit can resume there instead of decoding the unit again
// from its first block (see framing.cpp for why that gives exactly the
// restart's bytes and state).
struct UnitCheckpoint {
    uint32_t first_header = 0;    // the unit's first block header
    int64_t stream_pos = 0;       // where the next fetch reads its header
    UnitState unit;
    RegionList regions;
    BitReaderState bits;
    uint32_t history_from = 0;    // UnitDecoder::history_from_ at the time
    uint8_t *buffer = nullptr;    // the whole block buffer, exmemory + 1 bytes (in the store)
    size_t size = 0;              // its bytes
    size_t first_granule = 0;     // where it lies in the store's region
    uint64_t used = 0;            // when it was last made or used (for eviction)
    bool behind = false;          // a resume went to an earlier block of the unit since
};

// The checkpoints of one reader.  Their buffers lie in one region of
// checkpoint_budget bytes, mapped at the first checkpoint (in large pages
// where the system offers them: a checkpoint copies a whole block buffer,
// and small fresh pages would cost a fault each) and handed out in
// granules; an older checkpoint is evicted when a new one does not fit.
class CheckpointStore {
public:
    static constexpr size_t checkpoint_budget = size_t{16} << 20;
    static constexpr size_t granule = size_t{64} << 10;

    CheckpointStore() = default;
    ~CheckpointStore();
    CheckpointStore(const CheckpointStore &) = delete;
    CheckpointStore &operator=(const CheckpointStore &) = delete;

    // The checkpoint of the unit whose decoded stream position is the
    // greatest at or before `offset`, or null.  The unit's checkpoints of
    // later blocks count as behind the walk from then on: they are the
    // first evicted.
    const UnitCheckpoint *find(uint32_t first_header, uint32_t offset);
    // Whether the unit at `first_header` has a checkpoint of the block
    // whose header is at `block_pos` (marked as just used if so).
    bool touch(uint32_t first_header, int64_t block_pos);
    // Takes a checkpoint of `buffer_size` bytes: a slot (null when none
    // can be had) that the caller fills in.
    UnitCheckpoint *make(size_t buffer_size);
    size_t count() const { return kept_.size(); }

private:
    static constexpr size_t granules = checkpoint_budget / granule;
    size_t victim() const;
    bool place(size_t count, size_t &first) const;
    void mark(const UnitCheckpoint &slot, bool taken);

    std::vector<std::unique_ptr<UnitCheckpoint>> kept_;
    platform::MappedRegion region_;  // checkpoint_budget bytes, or none yet
    bool taken_[granules] = {};    // granules of the region that hold a kept buffer
    uint64_t clock_ = 0;
};

// The block buffer of a unit decoder: history followed by the current
// block.  It is allocated, grown and freed where the decoder always did
// (zeroed at the first fetch of a unit, grown in place keeping its bytes,
// freed at a restart).  With keep_memory set (a decoder that restarts unit
// after unit on a worker thread) a release keeps the memory, and a later
// allocation that fits in it reuses it, zeroed where a fresh one would be:
// the content is the same either way, and the pages are not faulted in
// again.
class BlockBuffer {
public:
    uint8_t *data() const { return live_ ? bytes_.data() : nullptr; }
    explicit operator bool() const { return live_; }

    // `size` zeroed bytes.  False (and no buffer) when they cannot be had.
    bool allocate_zeroed(size_t size, const AllocationGate *gate);
    // `size` bytes of no particular content, for a restart resumed from a
    // checkpoint (which fills them).  False (and no buffer) when they
    // cannot be had.
    bool allocate(size_t size, const AllocationGate *gate);
    // The buffer made `new_size` bytes long, keeping its bytes (the new
    // ones are not zeroed).  False, changing nothing, when the memory
    // cannot be had.
    bool resize(size_t new_size, const AllocationGate *gate);
    // No buffer (its memory given back unless keep_memory is set).
    void release();

    bool keep_memory = false;

private:
    HeapArray<uint8_t> bytes_;
    size_t capacity_ = 0;  // bytes of bytes_
    bool live_ = false;    // a buffer is in use (else bytes_ is only memory kept)
};

// What a unit decoder's memory can be handed on in, from one decoder to
// the next on the same thread: the block buffer (kept, see BlockBuffer) and
// the LZ decoder with its tables.
struct DecoderMemory {
    BlockBuffer buffer;
    LzDecoder lz;
};

// The decoder of the compression unit in progress.  It reads through the
// reader object's one archive stream and bit reader, and shares its region
// list with the directory stream.
class UnitDecoder {
public:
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

    OutputStage output;              // the member being written: sink, CRC register, carry
    BlockHook *hook = nullptr;       // the parallel engine's view of the fetches, or none (serial)
    // Restarts may resume from checkpoints (off: every restart decodes the
    // unit from its first block; the result is the same).
    bool use_checkpoints = true;
    // Restarts that resumed from a checkpoint, and members that began in
    // the history in front of the current block and were served from the
    // buffer without a restart (for tests).
    uint64_t resumed = 0;
    uint64_t served_from_history = 0;
    // Where in the unit's decoded stream the walk wants its next byte (the
    // member cursor sets it before each fetch): a block that ends before it
    // is only history to the walk.  A hint for the hook; decoding never
    // depends on it.
    uint32_t wanted_from = 0;
    // Asked before each allocation of the block buffer and of a block-
    // sorted block's links (tests refuse one to reach the out-of-memory
    // paths).
    AllocationGate allocation_gate;

    // Takes over `memory` (a previous decoder's, given back with
    // give_memory) before the first restart: its buffer memory is kept
    // from unit to unit from then on.
    void adopt_memory(DecoderMemory &&memory);
    DecoderMemory give_memory();

    const UnitState &state() const { return state_; }
    // History followed by the current block (exmemory + 1 bytes), or nullptr.
    uint8_t *buffer() const { return blockbuffer.data(); }
    // The state a fetch of the header at `header_pos` would begin from now.
    FetchStart fetch_start(int64_t header_pos) const;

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
    friend class MemberCursor;  // decomp's steps, one block's share at a time (member_cursor.h)
    int grow_buffer(uint32_t capacity);
    void keep_history(uint32_t keep);
    int decode_payload(PayloadKind kind, uint32_t start, uint32_t count);

    void note_restart(uint32_t first_header, uint32_t offset);
    bool serves_from_history(uint32_t offset, uint32_t size) const;
    bool resume(uint32_t first_header, uint32_t offset);
    void keep_checkpoint(uint32_t first_header);

    BlockBuffer blockbuffer;         // history followed by the current block, or none
    UnitState state_;
    LzDecoder lz_;                   // decoder of LZ blocks (keeps its tables from block to block)

    // Checkpoints: taken only once the walk has gone out of directory order.
    CheckpointStore checkpoints_;
    bool gone_back_ = false;           // a restart went back, or far into its unit (framing.cpp)
    int64_t furthest_restart_ = -1;    // the furthest first header restarted
    bool exact_run_ = false;           // the fetches since the restart went as a restart's would
    int64_t run_pos_ = -1;             // where the last fetch of the run left the stream
    RegionList run_regions_;           // and the region list
    BitReaderState run_bits_;          // and the bit reader
    uint32_t next_checkpoint_ = 0;     // decoded position from which the next is taken
    uint32_t target_offset_ = 0;       // the member offset of the last restart
    // The least unit offset from which the buffer in front of the current
    // block holds the bytes of the block before it exactly as they were
    // handed out (none of them re-filtered since), or no_history.
    uint32_t history_from_ = no_history;
    static constexpr uint32_t no_history = 0xFFFFFFFFu;
};

}  // namespace oxu
