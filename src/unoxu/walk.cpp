// SPDX-License-Identifier: MIT
// The archive walk: opens and validates the archive (showing its comment),
// then takes exactly as many entries from the directory stream as the
// header announces and lists or extracts each of them in directory order.
// Extracting in that order lets the decompressor continue a unit shared by
// consecutive members.
#include "unoxu/walk.h"

#include <cstdio>
#include <optional>

#include "frontend/exit_status.h"
#include "frontend/threads.h"
#include "unoxu/extract.h"

namespace unoxu {

using frontend::Display;
using frontend::TextKind;
namespace exit_status = frontend::exit_status;

namespace {

constexpr char list_head[] =
    "      Size   Last Modified   Name\n"
    "---------- ----------------- ------------------------------------------------\n";

// Three letters and a NUL per month; index 12 stands for any month outside 1..12.
constexpr char month_names[13][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                  "Aug", "Sep", "Oct", "Nov", "Dec", "???"};

}  // namespace

void list_dirent(const oxu::Entry &entry, const Display &display)
{
    unsigned month = ((entry.date >> 5) & 0xF) - 1u;  // 0 wraps round to a large value
    if (month > 12)
        month = 12;
    std::printf("%10u %s %02d %04d %2d:%02d %s\n", static_cast<unsigned>(entry.size),
                month_names[month], entry.date & 0x1F, (entry.date >> 9) + 1980,
                entry.time >> 11, (entry.time >> 5) & 0x3F,
                display.on_stdout(oxu::system_name(entry), TextKind::name).c_str());
}

oxu::Status extract_files(const std::string &name, Run &run)
{
    const Display display = Display::of_standard_streams();
    oxu::ReaderOptions options;
    options.threads = run.list ? 1 : frontend::decoding_threads();
    // A read error of the archive is reported as what the short read looks
    // like (the end of the file), as the program always has.
    options.report_read_errors = false;
    options.on_comment = [&display](const std::string &comment) {
        // The comment's text ends at its first NUL byte.
        const std::string shown = display.on_stdout(comment.c_str(), TextKind::comment);
        std::printf("\n%s\n", shown.c_str());
    };
    oxu::OpenResult opened = oxu::Reader::open_path(name, options);
    if (opened.status == oxu::Status::open_failed) {
        print_error("Cannot open \"%s\" for reading.\n", name.c_str());
        run.retcode = exit_status::cannot_open;
        return oxu::Status::ok;
    }
    if (!opened.reader)
        return opened.status;
    oxu::Reader &reader = *opened.reader;
    const uint32_t entry_count = reader.entry_count();
    if (entry_count == 0)
        return oxu::Status::ok;

    if (run.list)
        std::fputs(list_head, stdout);

    // Opened once, before the first member; listing touches no folder.
    std::optional<oxu::DiskWriter> output;
    if (!run.list) {
        oxu::DiskWriterOptions options;
        options.output_path = run.outpath;
        options.junk_paths = run.nopath;
        output.emplace(std::move(options));
    }
    oxu::Entry entry;
    long errors = 0;
    for (uint32_t index = 0; index < entry_count; ++index) {
        const oxu::Status status = reader.next_entry(entry);
        if (status == oxu::Status::too_new) {
            print_error("This archive requires UnOXU version %d.%d or higher",
                        (entry.version >> 8) & 0xF, entry.version & 0xFF);
            run.retcode = exit_status::not_supported;
        }
        if (status != oxu::Status::ok)
            return status;
        if (!run.list) {
            const int result = extract_member(reader, *output, display, entry, run, errors);
            if (result < 0)
                return static_cast<oxu::Status>(result);
            if (result > 0)
                return oxu::Status::ok;  // stopped after a write failure, already reported
        } else if (!entry.is_directory()) {
            list_dirent(entry, display);
        }
    }
    if (!run.list && errors != 0)
        print_error("%ld error%s found.\n", errors, errors == 1 ? "" : "s");
    return oxu::Status::ok;
}

}  // namespace unoxu
