// SPDX-License-Identifier: MIT
// Member extraction: composes each output name from -o, -j and the stored
// name, makes directories, creates files without ever overwriting anything,
// has decomp write the member and checks its CRC-32.
//
// Safety rules beyond the plain walk:
//  - a name that begins with "/" or has a ".." component would land outside
//    the output path: it is refused with its own message and status 7;
//  - every member is reached from the output folder one component at a
//    time and no link below the output path is followed (output_dir.h): a
//    link on the way makes the name unsafe like the names above;
//  - anything standing at a file's name (a file that cannot be read, a
//    link, also a dangling one, a pipe) counts as existing and is left
//    alone; the file is created exclusively, so nothing that appears
//    meanwhile is overwritten either;
//  - a directory entry that cannot be made is reported like a file;
//  - a run ended by a signal removes the file it was writing (interrupt.h);
//  - a write failure that shows only when the stream is flushed or closed is
//    a write failure like any other.
#include "archive/extract.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "archive/driver.h"
#include "archive/interrupt.h"
#include "common/errors.h"
#include "common/state.h"
#include "decode/framing.h"

namespace {

// True when the name would be opened or created outside the output path.
bool is_unsafe(const std::string &name)
{
    if (!name.empty() && name[0] == '/')
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

void report_unsafe(const std::string &name, const Display &display)
{
    print_error("Unsafe name \"%s\", skipping.\n", display.on_stderr(name, TextKind::name).c_str());
    g_retcode = 7;
}

// Reports how making a directory or creating a file ended; true when done.
bool report_outcome(OutputDir::Outcome outcome, const std::string &name,
                    const std::string &outname, const Display &display)
{
    const auto shown = [&] { return display.on_stderr(outname, TextKind::name); };
    switch (outcome) {
    case OutputDir::Outcome::done:
        return true;
    case OutputDir::Outcome::exists:
        print_error("File \"%s\" exists, skipping.\n", shown().c_str());
        break;
    case OutputDir::Outcome::link:
        report_unsafe(name, display);
        break;
    case OutputDir::Outcome::failed:
        print_error("Cannot create \"%s\"\n", shown().c_str());
        g_retcode = 7;
        break;
    }
    return false;
}

}  // namespace

int extract_member(OutputDir &output, const Display &display, const dir_entry &entry, const std::string &name,
                   const std::string &comment, long &errors)
{
    std::string part = name;
    if (g_nopath) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            part = name.substr(slash + 1);
    }
    const std::string outname = g_outpath + part;
    const bool is_directory = entry.attrib & 1;

    if (is_directory && g_nopath)
        return 0;
    if (is_unsafe(part)) {
        report_unsafe(name, display);
        return 0;
    }
    if (is_directory) {
        report_outcome(output.make_directory(part), name, outname, display);
        return 0;
    }

    // From its creation until it is complete, an interrupted run removes the
    // file: it is recorded in the same step as it is created.
    NewFile created;
    std::optional<FileInProgress> in_progress;
    OutputDir::Outcome outcome;
    {
        const SignalsHeldBack held;
        outcome = output.create_file(part, created);
        if (outcome == OutputDir::Outcome::done)
            in_progress.emplace(created.parent_fd, created.leaf.c_str());
    }
    if (!report_outcome(outcome, name, outname, display))
        return 0;
    int result;
    {
        FILE *out = fdopen(created.file.get(), "wb");
        if (!out) {
            unlinkat(created.parent_fd, created.leaf.c_str(), 0);
            report_outcome(OutputDir::Outcome::failed, name, outname, display);
            return 0;
        }
        created.file.release();  // the stream owns it now

        std::printf("Extracting \"%s\"", display.on_stdout(outname, TextKind::name).c_str());
        if (!comment.empty())
            std::printf(" - %s\n", display.on_stdout(comment, TextKind::comment).c_str());
        else
            std::fputs("\n", stdout);

        result = decomp(out, entry.unitpos, entry.offset, entry.size, entry.attrib);
        const bool flushed = std::fflush(out) == 0;
        const bool closed = std::fclose(out) == 0;
        if (result >= 0 && !(flushed && closed))
            result = err::write_failed;
    }
    in_progress.reset();

    if (result == err::write_failed) {
        print_error("Cannot write \"%s\".\n",
                    display.on_stderr(outname, TextKind::name).c_str());
        g_retcode = 7;
        return 1;
    }
    if (result < 0)
        return result;
    if (entry.crc != g_crc) {
        print_error("File fails CRC error check\n");
        g_retcode = 3;
        ++errors;
    }
    return 0;
}
