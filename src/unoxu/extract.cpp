// SPDX-License-Identifier: MIT
// Member extraction: the library's disk writer makes each directory and
// creates each file (its rules: no name outside the output path, no link
// below it followed, nothing that exists overwritten; oxu/extract.h); here
// the program prints what happened, has the reader write the member and
// checks its CRC-32.
//
// Messages and statuses:
//  - a name that begins with "/", has a ".." component or has a link on its
//    way is unsafe: its own message and status 7;
//  - anything standing at the output name exists and is left alone;
//  - a file or directory that cannot be made: "Cannot create", status 7;
//  - a run ended by a signal removes the file it was writing (interrupt.h);
//  - a write failure that shows only when the stream is flushed or closed is
//    a write failure like any other.
#include "unoxu/extract.h"

#include <cstdio>
#include <optional>

#include "frontend/exit_status.h"
#include "frontend/interrupt.h"

namespace unoxu {

using frontend::Display;
using frontend::TextKind;
namespace exit_status = frontend::exit_status;

namespace {

// Reports what the disk writer did when it made no file; true when a
// file is open for the member.
bool report_outcome(oxu::CreateOutcome outcome, const oxu::Entry &entry,
                    const std::string &outname, const Display &display, Run &run)
{
    const auto shown = [&] { return display.on_stderr(outname, TextKind::name); };
    switch (outcome) {
    case oxu::CreateOutcome::file_created:
        return true;
    case oxu::CreateOutcome::directory_created:
    case oxu::CreateOutcome::passed_over:
        break;
    case oxu::CreateOutcome::unsafe_name:
        print_error("Unsafe name \"%s\", skipping.\n",
                    display.on_stderr(oxu::system_name(entry), TextKind::name).c_str());
        run.retcode = exit_status::cannot_write;
        break;
    case oxu::CreateOutcome::exists:
        print_error("File \"%s\" exists, skipping.\n", shown().c_str());
        break;
    case oxu::CreateOutcome::cannot_create:
        print_error("Cannot create \"%s\"\n", shown().c_str());
        run.retcode = exit_status::cannot_write;
        break;
    }
    return false;
}

}  // namespace

int extract_member(oxu::Reader &reader, oxu::DiskWriter &output, const Display &display,
                   const oxu::Entry &entry, Run &run, long &errors)
{
    const std::string outname = output.output_name(entry);
    // From its creation until it is complete, an interrupted run removes the
    // file: it is recorded in the same step as it is created.
    std::unique_ptr<oxu::OutputFile> file;
    std::optional<frontend::FileInProgress> in_progress;
    const oxu::CreateOutcome outcome = frontend::create_in_progress(output, entry, file, in_progress);
    if (!report_outcome(outcome, entry, outname, display, run))
        return 0;

    oxu::Status status;
    bool crc_ok = false;
    {
        std::printf("Extracting \"%s\"", display.on_stdout(outname, TextKind::name).c_str());
        if (!entry.comment.empty())
            std::printf(" - %s\n", display.on_stdout(entry.comment, TextKind::comment).c_str());
        else
            std::fputs("\n", stdout);

        oxu::ExtractResult extracted;
        status = reader.extract(entry, *file, extracted);
        const oxu::Status closed = file->close();
        if (status == oxu::Status::ok && closed != oxu::Status::ok)
            status = oxu::Status::write_failed;
        crc_ok = extracted.crc_ok;
    }
    in_progress.reset();

    if (status == oxu::Status::write_failed) {
        print_error("Cannot write \"%s\".\n", display.on_stderr(outname, TextKind::name).c_str());
        run.retcode = exit_status::cannot_write;
        return 1;
    }
    if (status != oxu::Status::ok)
        return static_cast<int>(status);
    if (!crc_ok) {
        print_error("File fails CRC error check\n");
        run.retcode = exit_status::damaged;
        ++errors;
    }
    return 0;
}

}  // namespace unoxu
