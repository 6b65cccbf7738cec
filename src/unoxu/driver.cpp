// SPDX-License-Identifier: MIT
// Program driver: reads the command line, runs the walk on the archive
// under its (possibly extended) name and turns a failure code into its
// message and exit status.
#include "unoxu/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/exit_status.h"
#include "oxu/extract.h"
#include "unoxu/walk.h"

namespace unoxu {

namespace {

const char usage_text[] =
    "Usage: unoxu [-[jl] -o<output_path>] <archive name>\n"
    " -j       Junk stored directory info\n"
    " -l       List archive contents\n"
    " -o<path> Set output path\n"
    "\n";

}  // namespace

void print_error(const char *format, ...)
{
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

int parse_args(int argc, char **argv, Run &run)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        for (const char *p = arg + 1; *p; ++p) {
            if (*p == 'j') {
                run.nopath = true;
            } else if (*p == 'l') {
                run.list = true;
            } else if (*p == 'o') {
                // The path is the rest of this argument, joined to the letter.
                run.outpath = p + 1;
                if (!run.outpath.empty() && run.outpath.back() != oxu::path_separator())
                    run.outpath += oxu::path_separator();
                break;
            } else {
                return 0;
            }
        }
    }
    return 1;
}

// The failures that travel as statuses and are reported at the end of the
// run, with their messages; their exit statuses are the front end's
// (frontend/exit_status.h).  too_new and write_failed are reported where
// they arise.
struct error_report {
    oxu::Status status;
    const char *message;
};

constexpr error_report error_reports[] = {
    {oxu::Status::not_archive, "Not an OXU archive.\n"},
    {oxu::Status::damaged, "Archive is damaged.\n"},
    {oxu::Status::dir_damaged, "Archive directory is damaged.\n"},
    {oxu::Status::unexpected_eof, "Unexpected end of file.\n"},
    {oxu::Status::enciphered, "Deciphering not supported.\n"},
    {oxu::Status::multivolume, "Multiple-volume OXU archives not supported.\n"},
    {oxu::Status::no_memory, "Out of memory.\n"},
};

void show_error(oxu::Status status, Run &run)
{
    for (const error_report &report : error_reports) {
        if (report.status == status) {
            print_error("%s", report.message);
            run.retcode = frontend::exit_status_of(status);
            return;
        }
    }
}

// Appends the default extension when the last path component (after the
// last separator of this build: '/', or '\\' on Windows) has no ".".
namespace {

void add_default_extension(std::string &name)
{
    size_t slash = name.rfind(oxu::path_separator());
    size_t component = slash == std::string::npos ? 0 : slash + 1;
    if (name.find('.', component) == std::string::npos)
        name += ".oxu";
}

}  // namespace

int unoxu_main(int argc, char **argv)
{
    Run run;
    if (argc <= 1 || !parse_args(argc, argv, run)) {
        std::fputs(usage_text, stderr);
        return frontend::exit_status::usage;
    }

    const char *given = nullptr;
    for (int i = 1; i < argc && !given; ++i)
        if (argv[i][0] != '-')
            given = argv[i];
    if (!given) {
        print_error("No archive name specified\n");
        return frontend::exit_status::usage;
    }

    std::string name = given;
    add_default_extension(name);
    const oxu::Status result = extract_files(name, run);
    if (result != oxu::Status::ok)
        show_error(result, run);
    // A listing or an "Extracting" line that could not be written is a
    // failure like a member that could not be.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        print_error("Cannot write standard output.\n");
        run.retcode = frontend::exit_status::cannot_write;
    }
    return run.retcode;
}

}  // namespace unoxu
