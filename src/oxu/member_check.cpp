// SPDX-License-Identifier: MIT
// Decoding one member and judging the result.
#include "member_check.h"

#include <cinttypes>

#include "archive_access.h"

namespace oxucli {

// Every write passes through the ProgressSink wrapper, so the progress line moves while the member
// decodes.
MemberVerdict decode_member(oxu::Reader &reader, const oxu::Entry &entry, oxu::Sink &sink,
                            Progress &progress, uint64_t done_before, Console &console)
{
    ProgressSink counted(sink, progress);
    oxu::ExtractResult result;
    const oxu::Status status = reader.extract(entry, counted, result);
    // Puts the count at the member's full end whatever the outcome, so the next member starts from
    // the right place even after a short or failed decode.
    progress.reach(done_before + entry.size);
    if (status == oxu::Status::write_failed)
        return MemberVerdict::write_failed;
    if (status != oxu::Status::ok) {
        report_failure(console, entry.name, status, reader.detail());
        return status == oxu::Status::no_memory ? MemberVerdict::fatal : MemberVerdict::failed;
    }
    const std::string name = console.shown_on_stderr(entry.name);
    // Checked before the CRC so that a member cut short is reported as such rather than as a CRC
    // mismatch.
    if (result.unit_ran_out) {
        console.error("%s: data ends early (%" PRIu64 " of %" PRIu32 " bytes)", name.c_str(),
                      result.written, entry.size);
    } else if (!result.crc_ok) {
        console.error("%s: CRC-32 mismatch (stored %08" PRIx32 ", computed %08" PRIx32 ")",
                      name.c_str(), entry.crc, result.crc);
    } else {
        return MemberVerdict::good;
    }
    // Both damage cases set the damaged exit status but return failed, so the run goes on.
    console.fail(exit_status::damaged);
    return MemberVerdict::failed;
}

}  // namespace oxucli
