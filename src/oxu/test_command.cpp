// SPDX-License-Identifier: MIT
// oxu test: decodes every (matching) file member and checks its CRC-32,
// writing nothing; one line per failed member and a summary.  Members are
// decoded as the directory is walked, one entry at a time.
#include <cstdio>

#include "archive_access.h"
#include "commands.h"
#include "member_check.h"

namespace oxucli {

namespace {

// Accepts and drops every byte, so members are decoded and their CRC-32 checked without writing
// anything.
class DiscardSink : public oxu::Sink {
public:
    bool write(const uint8_t *, size_t) override { return true; }
};

}  // namespace

// Walks the directory with a second reader and sums the sizes of the selected file members, giving
// the progress total; 0 when no second reader can be had.
uint64_t selected_bytes(OpenedArchive &archive, const Options &options, Console &console)
{
    std::unique_ptr<oxu::Reader> reader = archive.another(console);
    if (!reader)
        return 0;
    Selector selector(options.names, options);
    NameDecoder names(options, archive, console);
    uint64_t total = 0;
    walk_directory(*reader, archive.name(), console, [&](oxu::Entry &entry) {
        names.decode(entry);
        if (!entry.is_directory() && selector.select(entry.name))
            total += entry.size;
        // Returning true keeps the walk going over every entry.
        return true;
    }, true);
    return total;
}

void run_test(const Options &options, Console &console)
{
    OpenedArchive archive;
    if (!archive.open(options.archive, options.threads, console))
        return;
    const bool show_progress = console.stderr_is_terminal() && !options.quiet;
    // The extra directory pass runs only when progress is shown on a terminal; otherwise the total
    // stays 0.
    const uint64_t total = show_progress ? selected_bytes(archive, options, console) : 0;
    Progress progress(stderr, show_progress, total, progress_timing_from_environment());
    console.set_progress(&progress);

    Selector selector(options.names, options);
    NameDecoder names(options, archive, console);
    DiscardSink discard;
    long errors = 0;
    uint64_t done = 0;
    const bool complete =
        walk_directory(archive.reader(), archive.name(), console, [&](oxu::Entry &entry) {
            names.decode(entry);
            if (entry.is_directory() || !selector.select(entry.name))
                return true;
            const MemberVerdict verdict =
                decode_member(archive.reader(), entry, discard, progress, done, console);
            // Counted whatever the verdict, so progress keeps pace with the total from
            // selected_bytes.
            done += entry.size;
            if (verdict == MemberVerdict::failed)
                ++errors;
            // A failed member is counted and the walk goes on; only a fatal verdict ends it.
            return verdict != MemberVerdict::fatal;
        });
    // Progress is cleared and detached from the console before the final reports are written.
    progress.clear();
    console.set_progress(nullptr);
    selector.report_unmatched(console);
    // "No errors detected" is printed only when no member failed and the walk returned true.
    if (errors != 0)
        console.error("%ld error%s detected", errors, errors == 1 ? "" : "s");
    else if (complete && !options.quiet)
        std::puts("No errors detected");
}

}  // namespace oxucli
