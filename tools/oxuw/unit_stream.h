// SPDX-License-Identifier: MIT
// The decoded stream of one compression unit, made from its members as the
// block planner asks for it: per member the 11-byte member header, the
// skipped bytes and the contents (x86-translated when asked).  Only a window
// is held: the bytes not yet coded plus the history the reader keeps in
// front of them, in two forms, `raw` (the stream) and `written` (what the
// reader's buffer holds: the stream, or the filtered form of LZ blocks with
// multimedia regions; kept by the planner).
//
// A member is opened when the stream reaches it; a member whose source is
// null is passed over and the stream's length shrinks by its share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "oxuw/archive_writer.h"
#include "oxuw/x86_filter.h"

namespace oxuw {

// Where a unit records what it learns about its members while streaming
// them (indexed by member; each unit writes only its own members).
struct MemberOutcome {
    std::vector<uint64_t> offset;   // of the member header in the unit's stream
    std::vector<uint32_t> crc;      // of the contents
    std::vector<uint8_t> passed_over;
};

class UnitStream {
public:
    // `ids`: the unit's file members in stream order; `attrib`: per member
    // the attribute byte of its member header.
    UnitStream(const std::vector<MemberSpec> &members, std::vector<size_t> ids, const std::vector<uint8_t> &attrib,
               uint64_t total, MemberOutcome &outcome);

    // The stream length as known now: it shrinks when a member is passed over.
    uint64_t total() const { return total_; }

    // Makes the stream final up to `end` (or its end): [.., ready()) may be read.
    void fill(uint64_t end);
    uint64_t ready() const { return ready_; }

    // Pointers to stream offset `off`, which must lie in the window.
    uint8_t *raw(uint64_t off) { return raw_.data() + (off - base_); }
    uint8_t *written(uint64_t off) { return written_.data() + (off - base_); }

    // Makes room for the stream up to about `end` at once, so that the
    // window never holds more than it needs (growing it piece by piece
    // could double its capacity).
    void expect(uint64_t end);

    // Lets go of the bytes in front of `off`.
    void discard_before(uint64_t off);

private:
    void open_next();
    void read_member(uint64_t end);
    void finish_member();
    uint8_t *grow(size_t n);

    const std::vector<MemberSpec> &members_;
    const std::vector<uint8_t> &attrib_;
    std::vector<size_t> ids_;
    MemberOutcome &outcome_;
    uint64_t total_;
    size_t next_ = 0;                 // next member of ids_ to open
    std::vector<uint8_t> raw_, written_;
    uint64_t base_ = 0;               // stream offset of raw_[0]
    uint64_t ready_ = 0;              // stream bytes that are final

    // The member being read.
    std::unique_ptr<ContentSource> source_;
    size_t member_ = 0;
    uint64_t member_start_ = 0;       // stream offset of its first content byte
    uint64_t member_size_ = 0;
    uint64_t member_read_ = 0;
    bool source_failed_ = false;
    uint32_t crc_reg_ = 0;
    std::unique_ptr<X86Translator> translator_;
};

}  // namespace oxuw
