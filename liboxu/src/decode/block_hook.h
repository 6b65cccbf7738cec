// SPDX-License-Identifier: MIT
// The points at which a unit decoder lets the parallel engine watch and
// stand in for its block decoding.
//
// A UnitDecoder without a hook (the serial walk, one thread) runs exactly as
// it always has.  With a hook, fetch_block reports where each block fetch
// begins, offers the hook the decoding of each payload (the hook may put in
// place, byte for byte, what the decoder would have produced, and give its
// result), and reports every payload that it decoded itself.  Everything
// else of a fetch -- the header, the history move, the growth of the buffer,
// the region list clearing, the stream position -- the decoder always does
// itself.
#pragma once

#include <cstdint>

namespace oxu {

class UnitDecoder;

// Block methods as they appear in a block header.
enum class PayloadKind { stored, lz, bwt };

class BlockHook {
public:
    virtual ~BlockHook() = default;

    // The unit restarts at the block header at `first_header` (a restart of
    // decomp or forget_unit, which passes 0xFFFFFFFF).
    virtual void unit_restarted(UnitDecoder &unit, uint32_t first_header) = 0;

    // fetch_block is about to read the header at `header_pos`; the unit's
    // state is still what the previous fetch (or the restart) left.
    virtual void fetch_begins(UnitDecoder &unit, int64_t header_pos) = 0;

    // The payload is about to be decoded into unit.blockbuffer from index
    // `start`, `count` bytes nominal.  Returns true after putting in place
    // exactly what the decoder would have written there, and the state of
    // the bit reader and region list it would have left, with the
    // decoder's result in `result`; false to let the decoder run.
    virtual bool supply(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                        int &result) = 0;

    // The decoder ran on the payload (not supplied) and returned `result`.
    virtual void decoded(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                         int result) = 0;

    // The unit's block buffer could not be allocated.  Returns true after
    // giving memory back (the decoder then tries once more), false when
    // there is nothing to give.
    virtual bool memory_short(UnitDecoder &) { return false; }
};

}  // namespace oxu
