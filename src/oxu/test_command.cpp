// SPDX-License-Identifier: MIT
// oxu test: decodes every (matching) file member and checks its CRC-32,
// writing nothing; one line per failed member and a summary.
#include <cstdio>

#include "archive_access.h"
#include "commands.h"
#include "member_check.h"
#include "patterns.h"

namespace oxucli {

namespace {

class DiscardSink : public oxu::Sink {
public:
    bool write(const uint8_t *, size_t) override { return true; }
};

}  // namespace

void run_test(const Options &options, Console &console)
{
    std::unique_ptr<oxu::Reader> reader = open_archive(options.archive, console);
    if (!reader)
        return;
    std::vector<oxu::Entry> entries;
    const bool directory_read = read_directory(*reader, options.archive, entries, console);

    PatternSet patterns(options.names);
    std::vector<const oxu::Entry *> selected;
    uint64_t total = 0;
    for (const oxu::Entry &entry : entries) {
        if (patterns.select(entry.name) && !entry.is_directory()) {
            selected.push_back(&entry);
            total += entry.size;
        }
    }

    Progress progress(stderr, console.stderr_is_terminal() && !options.quiet, total);
    console.set_progress(&progress);
    DiscardSink discard;
    long errors = 0;
    uint64_t done = 0;
    for (const oxu::Entry *entry : selected) {
        const MemberVerdict verdict = decode_member(*reader, *entry, discard, progress, done, console);
        done += entry->size;
        if (verdict == MemberVerdict::failed)
            ++errors;
        if (verdict == MemberVerdict::fatal)
            break;
    }
    progress.clear();
    console.set_progress(nullptr);

    for (const std::string &pattern : patterns.unmatched()) {
        console.error("filename not matched: %s", console.shown_on_stderr(pattern).c_str());
        console.fail(exit_status::not_matched);
    }
    if (errors != 0)
        console.error("%ld error%s detected", errors, errors == 1 ? "" : "s");
    else if (directory_read && !options.quiet)
        std::puts("No errors detected");
}

}  // namespace oxucli
