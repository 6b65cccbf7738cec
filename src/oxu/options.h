// SPDX-License-Identifier: MIT
// The command line of oxu: the subcommand, its options and operands, and
// the help and version texts.
//
//   oxu list [-v] [--json] [--no-comment] [SELECTION] ARCHIVE [PATTERN...]
//   oxu test [-q] [-T N] [SELECTION] ARCHIVE [PATTERN...]
//   oxu cat [-T N] [SELECTION] ARCHIVE MEMBER...
//   oxu extract [-q] [-n] [-f | -u | --keep-old] [-T N] [-C DIR] [--no-times] [SELECTION]
//               ARCHIVE [PATTERN...]
//   oxu --help | oxu SUBCOMMAND --help | oxu --version
// SELECTION: --exclude PATTERN (repeatable), --strip-components N, --names ENC.
//
// Options may stand anywhere after the subcommand; "--" ends them, so that
// operands may begin with "-".  Short options cluster ("-vq"); -C and -T
// take their values joined ("-Cout", "-T4") or as the next argument; a long option's value
// follows "=" or is the next argument.  ARCHIVE "-" is standard input.
#pragma once

#include <string>
#include <vector>

namespace oxucli {

enum class Command { none, list, test, cat, extract };

// What extract does with a regular file that stands at a member's name.
enum class Existing {
    keep,       // leave it (the default; --keep-old)
    overwrite,  // replace it (-f)
    update      // replace it when the member is newer (-u)
};

struct Options {
    Command command = Command::none;
    bool verbose = false;     // list -v
    bool json = false;        // list --json
    bool no_comment = false;  // list --no-comment
    bool quiet = false;       // -q: nothing but errors
    bool no_times = false;    // extract --no-times
    bool dry_run = false;     // extract -n: say what would be made, make nothing
    Existing existing = Existing::keep;  // extract -f, -u, --keep-old
    std::string directory;    // extract -C: the output folder ("" for the current one)
    // test, cat, extract -T/--threads: decoding threads (0: every CPU);
    // without the option (threads_given false) UNOXU_THREADS decides.
    unsigned threads = 0;
    bool threads_given = false;
    std::vector<std::string> excludes;  // --exclude: patterns of members passed over
    unsigned strip = 0;       // --strip-components: leading name components dropped
    std::string names_label = "auto";   // --names: how stored names are decoded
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
