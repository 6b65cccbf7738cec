// SPDX-License-Identifier: MIT
// oxu test: decodes every (matching) file member and checks its CRC-32,
// writing nothing; one line per failed member and a summary.
#include <cstdio>

#include "archive_access.h"
#include "commands.h"
#include "member_check.h"

namespace oxucli {

namespace {

class DiscardSink : public oxu::Sink {
public:
    bool write(const uint8_t *, size_t) override { return true; }
};

}  // namespace

void run_test(const Options &options, Console &console)
{
    OpenedArchive archive;
    if (!open_with_directory(options.archive, options.threads, console, archive))
        return;
    const Selection selection = select_entries(archive.entries, options.names, false, console);

    Progress progress(stderr, console.stderr_is_terminal() && !options.quiet, selection.total);
    console.set_progress(&progress);
    DiscardSink discard;
    long errors = 0;
    uint64_t done = 0;
    for (const oxu::Entry *entry : selection.entries) {
        const MemberVerdict verdict =
            decode_member(*archive.reader, *entry, discard, progress, done, console);
        done += entry->size;
        if (verdict == MemberVerdict::failed)
            ++errors;
        if (verdict == MemberVerdict::fatal)
            break;
    }
    progress.clear();
    console.set_progress(nullptr);
    if (errors != 0)
        console.error("%ld error%s detected", errors, errors == 1 ? "" : "s");
    else if (archive.complete && !options.quiet)
        std::puts("No errors detected");
}

}  // namespace oxucli
