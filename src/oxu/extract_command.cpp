// SPDX-License-Identifier: MIT
// oxu extract: the (matching) members below the output folder, by the
// library's safe disk writer, with their modification times.  Members are
// extracted in directory order, so a unit shared by consecutive members is
// decoded once; directories get their times at the end, after everything
// inside them has been written.  A run ended by a signal removes the file
// it was writing, as unoxu does.
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "archive_access.h"
#include "commands.h"
#include "dos_time.h"
#include "member_check.h"
#include "output_tree.h"
#include "frontend/interrupt.h"

namespace oxucli {

namespace {

// Reports what the disk writer did when it did not make the entry's output.
// True when the entry was made (or needs nothing).
bool report_outcome(oxu::CreateOutcome outcome, const std::string &name, Console &console)
{
    switch (outcome) {
    case oxu::CreateOutcome::file_created:
    case oxu::CreateOutcome::directory_created:
        return true;
    case oxu::CreateOutcome::passed_over:
        return false;
    case oxu::CreateOutcome::unsafe_name:
        console.error("%s: unsafe name, skipped", name.c_str());
        console.fail(exit_status::cannot_write);
        return false;
    case oxu::CreateOutcome::exists:
        console.error("%s: exists, skipped", name.c_str());
        return false;
    case oxu::CreateOutcome::cannot_create:
        console.error("%s: cannot create", name.c_str());
        console.fail(exit_status::cannot_write);
        return false;
    }
    return false;
}

}  // namespace

void run_extract(const Options &options, Console &console)
{
    OpenedArchive archive;
    if (!open_with_directory(options.archive, options.threads, console, archive))
        return;
    const Selection selection = select_entries(archive.entries, options.names, true, console);
    if (selection.entries.empty())
        return;
    if (!make_folder(options.directory)) {
        console.error("cannot create folder '%s': %s",
                      console.shown_on_stderr(options.directory).c_str(), std::strerror(errno));
        console.fail(exit_status::cannot_write);
        return;
    }

    frontend::install_interrupt_handlers();
    OutputTree tree(options.directory);
    Progress progress(stderr, console.stderr_is_terminal() && !options.quiet, selection.total);
    console.set_progress(&progress);
    std::vector<std::pair<const oxu::Entry *, std::time_t>> directory_times;
    long errors = 0;
    uint64_t done = 0;
    for (const oxu::Entry *entry : selection.entries) {
        std::time_t when = 0;
        const bool restore_time =
            !options.no_times &&
            local_time_point(split_dos_date_time(entry->date, entry->time), when);
        const std::string name = console.shown_on_stderr(tree.output_name(*entry));
        std::unique_ptr<oxu::OutputFile> file;
        // From its creation until it is complete, an interrupted run removes
        // the file: it is recorded in the same step as it is created.
        std::optional<frontend::FileInProgress> in_progress;
        oxu::CreateOutcome outcome;
        {
            const frontend::SignalsHeldBack held;
            outcome = tree.create(*entry, file);
            if (outcome == oxu::CreateOutcome::file_created)
                in_progress.emplace(file->directory_fd(), file->name_in_directory());
        }
        if (!report_outcome(outcome, name, console)) {
            done += entry->is_directory() ? 0 : entry->size;
            progress.reach(done);
            continue;
        }
        if (entry->is_directory()) {
            if (restore_time)
                directory_times.emplace_back(entry, when);
            continue;
        }
        const MemberVerdict verdict =
            decode_member(*archive.reader, *entry, *file, progress, done, console);
        const oxu::Status closed = file->close();
        in_progress.reset();
        done += entry->size;
        if (verdict == MemberVerdict::write_failed || closed == oxu::Status::write_failed) {
            console.error("%s: cannot write", name.c_str());
            console.fail(exit_status::cannot_write);
            break;  // a full disk: the next members would fail the same way
        }
        if (verdict == MemberVerdict::failed)
            ++errors;
        if (verdict == MemberVerdict::fatal)
            break;
        if (restore_time && !tree.set_time(*entry, when)) {
            console.error("%s: cannot set the modification time", name.c_str());
            console.fail(exit_status::cannot_write);
        }
    }
    progress.clear();
    console.set_progress(nullptr);

    // The newest directories first: no later step touches an earlier one.
    for (auto it = directory_times.rbegin(); it != directory_times.rend(); ++it) {
        if (!tree.set_time(*it->first, it->second)) {
            console.error("%s: cannot set the modification time",
                          console.shown_on_stderr(tree.output_name(*it->first)).c_str());
            console.fail(exit_status::cannot_write);
        }
    }
    if (errors != 0)
        console.error("%ld error%s detected", errors, errors == 1 ? "" : "s");
}

}  // namespace oxucli
