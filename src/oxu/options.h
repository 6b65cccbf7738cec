// SPDX-License-Identifier: MIT
// The command line of oxu: the subcommand, its options and operands, and
// the help and version texts.
//
//   oxu list [-v] [--json] ARCHIVE [PATTERN...]
//   oxu test [-q] [-T N] ARCHIVE [PATTERN...]
//   oxu cat [-T N] ARCHIVE MEMBER...
//   oxu extract [-q] [-T N] [-C DIR] [--no-times] ARCHIVE [PATTERN...]
//   oxu --help | oxu SUBCOMMAND --help | oxu --version
//
// Options may stand anywhere after the subcommand; "--" ends them, so that
// operands may begin with "-".  Short options cluster ("-vq"); -C and -T
// take their values joined ("-Cout", "-T4") or as the next argument.
#pragma once

#include <string>
#include <vector>

namespace oxucli {

enum class Command { none, list, test, cat, extract };

struct Options {
    Command command = Command::none;
    bool verbose = false;   // list -v
    bool json = false;      // list --json
    bool quiet = false;     // -q: nothing but errors
    bool no_times = false;  // extract --no-times
    std::string directory;  // extract -C: the output folder ("" for the current one)
    // test, cat, extract -T/--threads: decoding threads (0: every CPU);
    // without the option (threads_given false) UNOXU_THREADS decides.
    unsigned threads = 0;
    bool threads_given = false;
    std::string archive;
    std::vector<std::string> names;  // patterns (list, test, extract) or members (cat)
};

enum class ParseOutcome {
    run,      // options filled: run the command
    help,     // print help_text(options.command) to standard output, status 0
    version,  // print version_text() to standard output, status 0
    error     // print `error` and the pointer to --help on standard error, status 1
};

ParseOutcome parse_command_line(int argc, char **argv, Options &options, std::string &error);

// The help of the program (Command::none) or of one subcommand.
const char *help_text(Command command);
std::string version_text();

// The name under which a subcommand is called ("list"), "" for none.
const char *command_name(Command command);

}  // namespace oxucli
