// SPDX-License-Identifier: MIT
// Program driver: reads the command line, opens the archive under its
// (possibly extended) name, runs the walk and turns a failure code into its
// message and exit status.
#include "archive/driver.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/walk.h"
#include "common/crc.h"
#include "common/errors.h"
#include "common/state.h"

static const char usage_text[] =
    "Usage: unoxu [-[jl] -o<output_path>] <archive name>\n"
    " -j       Junk stored directory info\n"
    " -l       List archive contents\n"
    " -o<path> Set output path\n"
    "\n";

void print_error(const char *format, ...)
{
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

int parse_args(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        for (const char *p = arg + 1; *p; ++p) {
            if (*p == 'j') {
                g_nopath = 1;
            } else if (*p == 'l') {
                g_list = 1;
            } else if (*p == 'o') {
                // The path is the rest of this argument, joined to the letter.
                g_outpath = p + 1;
                if (!g_outpath.empty() && g_outpath.back() != '/')
                    g_outpath += '/';
                break;
            } else {
                return 0;
            }
        }
    }
    return 1;
}

// The failures that travel as codes and are reported at the end of the run.
// -1 and -6 are reported where they arise.  An enciphered or multiple-volume
// archive ends with status 2, as one that needs a newer program: a refusal
// must not look like success.
struct error_report {
    int code;
    const char *message;
    int status;
};

constexpr error_report error_reports[] = {
    {err::not_archive, "Not an OXU archive.\n", 4},
    {err::damaged, "Archive is damaged.\n", 3},
    {err::dir_damaged, "Archive directory is damaged.\n", 3},
    {err::unexpected_eof, "Unexpected end of file.\n", 3},
    {err::enciphered, "Deciphering not supported.\n", 2},
    {err::multivolume, "Multiple-volume OXU archives not supported.\n", 2},
    {err::no_memory, "Out of memory.\n", 6},
};

void show_error(int code)
{
    for (const error_report &report : error_reports) {
        if (report.code == code) {
            print_error("%s", report.message);
            g_retcode = report.status;
            return;
        }
    }
}

// Appends the default extension when the last path component has no ".".
static void add_default_extension(std::string &name)
{
    size_t slash = name.rfind('/');
    size_t component = slash == std::string::npos ? 0 : slash + 1;
    if (name.find('.', component) == std::string::npos)
        name += ".oxu";
}

int unoxu_main(int argc, char **argv)
{
    if (argc <= 1 || !parse_args(argc, argv)) {
        std::fputs(usage_text, stderr);
        return 1;
    }

    const char *given = nullptr;
    for (int i = 1; i < argc && !given; ++i)
        if (argv[i][0] != '-')
            given = argv[i];
    if (!given) {
        print_error("No archive name specified\n");
        return 1;
    }

    std::string name = given;
    add_default_extension(name);

    // A directory opens for reading on this platform but is no archive.
    g_archfile = std::fopen(name.c_str(), "rb");
    struct stat st;
    if (g_archfile && (fstat(fileno(g_archfile), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(g_archfile);
        g_archfile = nullptr;
    }
    if (!g_archfile) {
        print_error("Cannot open \"%s\" for reading.\n", name.c_str());
        return 5;
    }
    // A buffer of our own: the stream library ignores the size when it is
    // left to allocate one, and reads then go by single pages.  It outlives
    // the stream, which is closed below.
    std::vector<char> stream_buffer(size_t{1} << 16);
    std::setvbuf(g_archfile, stream_buffer.data(), _IOFBF, stream_buffer.size());

    fill_crc_table();
    int result = extract_files();
    if (result < 0)
        show_error(result);
    // A listing or an "Extracting" line that could not be written is a
    // failure like a member that could not be.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        print_error("Cannot write standard output.\n");
        g_retcode = 7;
    }
    std::fclose(g_archfile);
    g_archfile = nullptr;
    return g_retcode;
}
