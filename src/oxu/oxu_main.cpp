// SPDX-License-Identifier: MIT
// The oxu program: parses the command line, runs the subcommand, makes
// sure standard output was written, and returns the exit status.
#include <cstdio>
#include <string>

#include "commands.h"
#include "frontend/threads.h"

namespace oxucli {

int oxu_main(int argc, char **argv)
{
    Options options;
    std::string error;
    // Help and version count as shown only when the flush succeeds. A parse error names the
    // subcommand's own help once the subcommand is known, so an error after "oxu list" points at
    // 'oxu list --help', and it exits with the usage status.
    switch (parse_command_line(argc, argv, options, error)) {
    case ParseOutcome::help:
        std::fputs(help_text(options.command), stdout);
        return std::fflush(stdout) == 0 ? exit_status::ok : exit_status::cannot_write;
    case ParseOutcome::version:
        std::fputs(version_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? exit_status::ok : exit_status::cannot_write;
    case ParseOutcome::error: {
        const std::string help =
            options.command == Command::none
                ? std::string("oxu --help")
                : std::string("oxu ") + command_name(options.command) + " --help";
        std::fprintf(stderr, "oxu: %s (see '%s')\n", error.c_str(), help.c_str());
        return exit_status::usage;
    }
    case ParseOutcome::run:
        break;
    }
    // An explicit -T value, 0 included, is kept; otherwise frontend::decoding_threads supplies the
    // count before any command runs.
    if (!options.threads_given)
        options.threads = frontend::decoding_threads();

    Console console;
    switch (options.command) {
    case Command::list: run_list(options, console); break;
    case Command::test: run_test(options, console); break;
    case Command::cat: run_cat(options, console); break;
    case Command::extract: run_extract(options, console); break;
    case Command::none: break;
    }
    // The commands' output may still sit in stdio's buffer, so the status is settled only here: a
    // failed flush or an error already marked on stdout is reported and fails the run with
    // cannot_write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console.error("cannot write standard output");
        console.fail(exit_status::cannot_write);
    }
    return console.status();
}

}  // namespace oxucli
