// SPDX-License-Identifier: MIT
// One member's bytes from its unit, a block's share at a time
// (decode/member_cursor.h).  The members of a unit lie in its decoded
// stream one after another, each behind an 11-byte member header whose
// bytes 4..5 count further bytes to skip.
#include "decode/member_cursor.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/errors.h"

namespace oxu {

MemberCursor::MemberCursor(UnitDecoder &unit, Sink &out, uint32_t unitpos, uint32_t offset,
                           uint32_t size, int attrib)
    : unit_(unit), offset_(offset), size_(size), total_(size)
{
    OutputStage &output = unit_.output;
    output.out = &out;
    output.written = 0;
    if (size == 0) {
        output.crc = 0;
        finished_ = true;
        result_ = 1;
        return;
    }
    output.crc = 0xFFFFFFFFu;
    output.e8extra = 0;
    UnitState &state = unit_.state_;
    if (state.exlast)
        unit_.exact_run_ = false;  // a further fetch goes where one call would have stopped
    state.exlast = 0;
    output.e8t = (attrib & 2) ? 2 : (attrib & 4) ? 4 : 0;

    const uint32_t first_header = unit_.geometry.exesize + unitpos + unit_header_skip;
    if (first_header != state.prevfpos || state.unitoffset > offset) {
        unit_.note_restart(first_header, offset);
        if (first_header == state.prevfpos && unit_.serves_from_history(offset, size)) {
            ++unit_.served_from_history;
        } else {
            if (!unit_.resume(first_header, offset))
                unit_.restart_unit(first_header);
            restarted_ = true;
        }
    }
    // After a restart, the block where the member begins is kept too (when
    // it was fetched here), so that the next member of the unit resumes
    // right there.
    resumed_block_ = state.blockfpos;
}

int MemberCursor::finish(int result)
{
    finished_ = true;
    result_ = result;
    return result;
}

int MemberCursor::step()
{
    if (finished_)
        return result_;
    UnitDecoder &unit = unit_;
    const UnitState &state = unit.state_;
    if (state.exerror)
        return finish(unit.bits.faults.fail_at(err::damaged, static_cast<uint64_t>(state.blockfpos),
                                               "the unit ended or failed at this block, before "
                                               "the member's data at offset %u",
                                               offset_));
    if (offset_ < state.unitoffset + state.blocksize) {
        if (restarted_ && header_have_ == 0 && state.blockfpos != resumed_block_ &&
            unit.exact_run_ && unit.gone_back_ && unit.use_checkpoints)
            unit.keep_checkpoint(state.prevfpos);
        restarted_ = false;
        // Bytes before the current block are the history in front of it
        // (a member served from there, see serves_from_history): handed
        // out up to the block's start, as the block before would.
        const uint8_t *p = unit.blockbuffer.data() + state.blockstart;
        uint32_t avail;
        if (offset_ >= state.unitoffset) {
            p += offset_ - state.unitoffset;
            avail = state.unitoffset + state.blocksize - offset_;
        } else {
            p -= state.unitoffset - offset_;
            avail = state.unitoffset - offset_;
        }
        bool used_up = false;

        if (header_have_ < sizeof member_header_) {
            const uint32_t n = std::min(static_cast<uint32_t>(sizeof member_header_) - header_have_, avail);
            std::memcpy(member_header_ + header_have_, p, n);
            header_have_ += n;
            p += n;
            offset_ += n;
            avail -= n;
            used_up = header_have_ < sizeof member_header_;
        }
        if (!used_up) {
            const uint32_t skiplen = get_uint16(member_header_ + 4);
            if (skipped_ < skiplen) {
                const uint32_t n = std::min(skiplen - skipped_, avail);
                skipped_ += n;
                p += n;
                offset_ += n;
                avail -= n;
                used_up = skipped_ < skiplen;
            }
        }
        if (!used_up) {
            const uint32_t n = std::min(avail, size_);
            if (n > 0) {
                OutputStage &output = unit.output;
                if (output.e8t == 0) {
                    if (output.crc_write(p, n) < 0)
                        return finish(err::write_failed);
                } else {
                    const int result =
                        output.e8ut_crc_write(p, static_cast<int>(n), pos_, total_, n == size_);
                    if (result < 0)
                        return finish(result);
                    pos_ += n;
                }
                size_ -= n;
                offset_ += n;
            }
        }
    }
    if (size_ == 0) {
        unit.output.crc = ~unit.output.crc;
        return finish(1);
    }
    if (offset_ < state.unitoffset + state.blocksize)
        return 0;  // the history handed out: the current block's share next
    const int fetched = unit.fetch_block();
    if (fetched < 0)
        return finish(fetched);
    if (fetched > 0) {
        ran_out_ = true;  // the CRC register stays uncomplemented
        return finish(1);
    }
    return 0;
}

}  // namespace oxu
