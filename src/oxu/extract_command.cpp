// SPDX-License-Identifier: MIT
// oxu extract: the (matching) members below the output folder, by the
// library's safe disk writer, with their modification times.  Members are
// extracted as the directory is walked, one entry at a time, so a unit
// shared by consecutive members is decoded once and nothing is held per
// entry; directories made by the run get their times at the end, after
// everything inside them has been written (so the run holds a name and a
// time for each directory it made, and for nothing else).  A run ended by
// a signal removes the file it was writing, as unoxu does: the file is
// created and recorded with the signals held back, so that none falls in
// between.
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "archive_access.h"
#include "commands.h"
#include "dos_time.h"
#include "member_check.h"
#include "output_tree.h"
#include "system.h"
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

// -n: what create() would do, said without doing it.  Names that would be
// written go to standard output; what would be passed over is reported as
// the run would report it.
void dry_run_entry(OutputTree &tree, const oxu::Entry &entry, bool folder_exists,
                   const std::string &shown_on_stderr, Console &console)
{
    using Kind = oxu::DiskWriter::Standing::Kind;
    oxu::DiskWriter::Standing standing = tree.look(entry);
    if (!folder_exists && standing.kind == Kind::unreachable)
        standing.kind = Kind::nothing;  // the whole tree would be made
    switch (standing.kind) {
    case Kind::nothing: {
        const std::string name = console.shown_on_stdout(tree.output_name(entry));
        std::printf("%s%s\n", name.c_str(), entry.is_directory() ? "/" : "");
        return;
    }
    case Kind::file:
        if (tree.would_replace(entry, standing)) {
            const std::string name = console.shown_on_stdout(tree.output_name(entry));
            std::printf("%s (replacing the existing file)\n", name.c_str());
            return;
        }
        report_outcome(oxu::CreateOutcome::exists, shown_on_stderr, console);
        return;
    case Kind::directory:
        if (!entry.is_directory())
            report_outcome(oxu::CreateOutcome::exists, shown_on_stderr, console);
        return;
    case Kind::other:
        report_outcome(oxu::CreateOutcome::exists, shown_on_stderr, console);
        return;
    case Kind::unsafe:
        report_outcome(oxu::CreateOutcome::unsafe_name, shown_on_stderr, console);
        return;
    case Kind::unreachable:
        report_outcome(oxu::CreateOutcome::cannot_create, shown_on_stderr, console);
        return;
    case Kind::passed_over:
        return;
    }
}

}  // namespace

void run_extract(const Options &options, Console &console)
{
    OpenedArchive archive;
    if (!archive.open(options.archive, options.threads, console))
        return;
    const bool folder_exists = folder_is_there(options.directory);
    frontend::install_interrupt_handlers();
    // Made with the first member taken: a run that takes none makes nothing.
    std::optional<OutputTree> output;
    bool folder_failed = false;
    const bool show_progress = console.stderr_is_terminal() && !options.quiet && !options.dry_run;
    const uint64_t total = show_progress ? selected_bytes(archive, options, console) : 0;
    Progress progress(stderr, show_progress, total, progress_timing_from_environment());
    console.set_progress(&progress);
    Selector selector(options.names, options);
    NameDecoder names(options, archive, console);
    std::vector<std::pair<std::string, std::time_t>> directory_times;  // made by this run
    long errors = 0;
    uint64_t done = 0;
    oxu::Reader &reader = archive.reader();
    walk_directory(reader, archive.name(), console, [&](oxu::Entry &entry) {
        names.decode(entry);
        if (!selector.select(entry.name))
            return true;
        if (options.strip != 0)
            entry.name = strip_components(entry.name, options.strip);
        if (!output) {
            if (!options.dry_run && !make_folder(options.directory)) {
                console.error("cannot create folder '%s': %s",
                              console.shown_on_stderr(options.directory).c_str(),
                              std::strerror(errno));
                console.fail(exit_status::cannot_write);
                folder_failed = true;
                return false;
            }
            output.emplace(options.directory, options.existing);
        }
        OutputTree &tree = *output;
        const std::string name = console.shown_on_stderr(tree.output_name(entry));
        if (options.dry_run) {
            dry_run_entry(tree, entry, folder_exists, name, console);
            return true;
        }
        std::time_t when = 0;
        const bool restore_time =
            !options.no_times &&
            local_time_point(split_dos_date_time(entry.date, entry.time), when);
        const bool directory_is_new =
            entry.is_directory() && restore_time &&
            tree.look(entry).kind == oxu::DiskWriter::Standing::Kind::nothing;

        // From its creation until it is complete, an interrupted run removes
        // the file: it is recorded in the same step as it is created.
        std::unique_ptr<oxu::OutputFile> file;
        std::optional<frontend::FileInProgress> in_progress;
        const oxu::CreateOutcome outcome =
            frontend::create_in_progress(tree, entry, file, in_progress);
        if (!report_outcome(outcome, name, console)) {
            done += entry.is_directory() ? 0 : entry.size;
            progress.reach(done);
            return true;
        }
        if (entry.is_directory()) {
            if (directory_is_new)
                directory_times.emplace_back(entry.name, when);
            return true;
        }
        const MemberVerdict verdict = decode_member(reader, entry, *file, progress, done, console);
        const oxu::Status closed = file->close();
        in_progress.reset();
        done += entry.size;
        if (verdict == MemberVerdict::write_failed || closed == oxu::Status::write_failed) {
            console.error("%s: cannot write", name.c_str());
            console.fail(exit_status::cannot_write);
            return false;  // a full disk: the next members would fail the same way
        }
        if (verdict == MemberVerdict::failed)
            ++errors;
        if (verdict == MemberVerdict::fatal)
            return false;
        if (restore_time && !tree.set_time(entry, when)) {
            console.error("%s: cannot set the modification time", name.c_str());
            console.fail(exit_status::cannot_write);
        }
        return true;
    });
    progress.clear();
    console.set_progress(nullptr);
    if (folder_failed)
        return;
    selector.report_unmatched(console);

    // The newest directories first: no later step touches an earlier one.
    oxu::Entry directory;
    directory.attrib = 1;
    for (auto it = directory_times.rbegin(); it != directory_times.rend(); ++it) {
        directory.name = it->first;
        if (!output->set_time(directory, it->second)) {
            console.error("%s: cannot set the modification time",
                          console.shown_on_stderr(output->output_name(directory)).c_str());
            console.fail(exit_status::cannot_write);
        }
    }
    if (errors != 0)
        console.error("%ld error%s detected", errors, errors == 1 ? "" : "s");
}

}  // namespace oxucli
