// SPDX-License-Identifier: MIT
// The delivery of one member's bytes from its compression unit, one block's
// share at a time.  UnitDecoder::decomp runs a cursor to the end in one
// call (push extraction); a pull-style reader (Reader::open_member) steps
// it only as far as its caller has asked for bytes.  Both therefore hand
// out the same bytes, decode the same blocks and leave the unit in the
// same state.
#pragma once

#include <cstdint>

#include "decode/framing.h"

namespace oxu {

class MemberCursor {
public:
    // Prepares the member at `offset` in the unit at `unitpos`, `size`
    // bytes long, with call-translation mode from `attrib`; restarts the
    // unit unless it is the one in progress and the member lies ahead.
    // The unit and `out` must outlive the cursor.  An empty member touches
    // no unit state: it is complete at once with CRC 0.
    MemberCursor(UnitDecoder &unit, Sink &out, uint32_t unitpos, uint32_t offset, uint32_t size,
                 int attrib);

    // Hands the member's bytes that lie in the current block to the output
    // and, when more are needed, fetches the next block.  Returns 0 when
    // more steps are needed, 1 when the member is complete or its unit ran
    // out (ran_out() says which; unit.output.crc then holds the member's
    // CRC-32, or the running register after a run-out), or a negative code
    // (err::write_failed when the output refused bytes).  Once finished or
    // failed, every further call returns the same result.
    int step();

    bool ran_out() const { return ran_out_; }

private:
    int finish(int result);

    UnitDecoder &unit_;
    uint32_t offset_;              // position in the unit's decoded stream of the next byte wanted
    uint32_t size_;                // member bytes still to hand out
    uint32_t total_;               // the member's size
    uint32_t pos_ = 0;             // member bytes handed to a translating output so far
    uint8_t member_header_[member_header_size] = {};
    uint32_t header_have_ = 0;     // member header bytes collected
    uint32_t skipped_ = 0;         // bytes skipped behind the member header
    bool restarted_ = false;       // the unit was restarted for this member
    int64_t resumed_block_ = -1;   // the block the restart left in place
    bool ran_out_ = false;
    bool finished_ = false;
    int result_ = 0;               // the result once finished
};

}  // namespace oxu
