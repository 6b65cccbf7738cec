// SPDX-License-Identifier: MIT
// Decoding one member into a sink and judging the result, shared by test,
// cat and extract: what failed is reported in one line naming the member.
#pragma once

#include <string>

#include "console.h"
#include "oxu/reader.h"
#include "progress.h"

namespace oxucli {

enum class MemberVerdict {
    good,         // decoded in full, CRC-32 as stored
    failed,       // damaged: reported, status 3 (or the failure's own), the run goes on
    write_failed, // the sink refused bytes: not reported here, the caller decides
    fatal         // out of memory and the like: reported, the run must stop
};

// A sink wrapper that counts the bytes for the progress line.
class ProgressSink : public oxu::Sink {
public:
    ProgressSink(oxu::Sink &target, Progress &progress) : target_(target), progress_(progress) {}
    bool write(const uint8_t *data, size_t size) override
    {
        progress_.advance(size);
        return target_.write(data, size);
    }

private:
    oxu::Sink &target_;
    Progress &progress_;
};

// Extracts `entry` into `sink` and reports a failure under the member's
// name.  `done_before` is the progress count before the member: whatever
// happens the progress line then stands after it.
MemberVerdict decode_member(oxu::Reader &reader, const oxu::Entry &entry, oxu::Sink &sink,
                            Progress &progress, uint64_t done_before, Console &console);

}  // namespace oxucli
