// SPDX-License-Identifier: MIT
// The command line of oxu: parsing, help and version texts.
#include "options.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "frontend/threads.h"
#include "oxu/names.h"

#include "oxu_version.h"

namespace oxucli {

namespace {

// The general help, which help_text returns for Command::none; its exit statuses are the numbers
// the program ends with.
constexpr char main_help[] =
    "Usage: oxu SUBCOMMAND [OPTION...] ARCHIVE [NAME...]\n"
    "Lists, tests and extracts the members of OXU archives.\n"
    "\n"
    "Subcommands:\n"
    "  list [-v] [--json] [--no-comment] ARCHIVE [PATTERN...]\n"
    "                                            list the members, the comment and totals\n"
    "  test [-q] [-T N] ARCHIVE [PATTERN...]     check every member's CRC-32, writing nothing\n"
    "  cat [-T N] ARCHIVE MEMBER...              write members to standard output\n"
    "  extract [-q] [-n] [-f|-u|--keep-old] [-T N] [-C DIR] [--no-times] ARCHIVE [PATTERN...]\n"
    "                                            extract the members\n"
    "Each also takes --exclude PATTERN (repeatable), --strip-components N and\n"
    "--names ENC (how stored names that are not UTF-8 are read).\n"
    "\n"
    "PATTERNs are shell patterns on the names as listed; '*' also matches '/'.\n"
    "ARCHIVE '-' is standard input; a pipe is read whole before anything else.\n"
    "Members are decoded on every CPU; -T N or UNOXU_THREADS=N sets the number\n"
    "of decoding threads (1: none but the program's own).\n"
    "\n"
    "  -h, --help     show this help, or a subcommand's help after it\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 usage error, 2 archive not supported, 3 damaged\n"
    "archive or member, 4 not an OXU archive, 5 archive cannot be opened, 6 out\n"
    "of memory, 7 output cannot be created or written, 8 a PATTERN or MEMBER\n"
    "matched nothing.  See oxu(1).\n";

// String literals one after another as one constant: the option lines that
// several subcommands share are written once.
template <std::size_t... N>
constexpr auto join(const char (&... parts)[N])
{
    // Each N counts its literal's NUL, so one per part is taken off and one added back for the
    // end: join("ab", "c") has N of 3 and 2, giving 3 + 2 - 2 + 1 = 4 chars, "abc" and a NUL.
    std::array<char, (N + ...) - sizeof...(N) + 1> joined{};
    std::size_t at = 0;
    // Copies each part up to its NUL; `at` ends one short of the array's size, and the last
    // element keeps the zero from the value-initialisation above, ending the text.
    for (const char *part : {static_cast<const char *>(parts)...})
        while (*part)
            joined[at++] = *part++;
    return joined;
}

// The options that choose members, the same for every subcommand.
constexpr char selection_options[] =
    "      --exclude PATTERN     pass over the members whose names match PATTERN\n"
    "                            (may be given more than once)\n"
    "      --names ENC           how names that are not UTF-8 are read: auto (the\n"
    "                            default: the code page their bytes suggest),\n"
    "                            utf-8, cp437, cp850, cp852, cp866, cp1250,\n"
    "                            cp1251 or cp1252\n";

// A constexpr std::array built at compile time; help_text hands out its data() as a C string.
constexpr auto list_help = join(
    "Usage: oxu list [-v] [--json] [--no-comment] ARCHIVE [PATTERN...]\n"
    "Lists the files of the archive (or those matching a PATTERN): size,\n"
    "modification date and time, name; before them the archive comment and after\n"
    "them a line of totals (files, bytes, stored bytes and their ratio).\n"
    "\n"
    "  -v, --verbose  also directory entries, and per entry its attributes,\n"
    "                 call-translation mode, CRC-32, compression unit position\n"
    "                 and offset, and the methods of the unit's blocks\n"
    "      --json     one JSON object per line (JSON Lines): first the archive\n"
    "                 with its comment and totals, then every entry with every\n"
    "                 field, directory entries included\n"
    "      --no-comment  leave the archive comment out\n",
    selection_options,
    "      --strip-components N  pass over the members with N name components or\n"
    "                            fewer (the names are listed as stored)\n"
    "  -q, --quiet    accepted; the listing is always printed\n"
    "  -h, --help     show this help\n");

constexpr auto test_help = join(
    "Usage: oxu test [-q] [-T N] ARCHIVE [PATTERN...]\n"
    "Decodes every file of the archive (or those matching a PATTERN) and checks\n"
    "its CRC-32, writing nothing.  Prints a line for every member that fails and\n"
    "a summary; exit status 3 when any member failed.\n"
    "\n",
    selection_options,
    "      --strip-components N  pass over the members with N name components or\n"
    "                            fewer\n"
    "  -q, --quiet    no summary and no progress line; failures are still shown\n"
    "  -T, --threads N  decode on N threads (0: every CPU, the default)\n"
    "  -h, --help     show this help\n");

constexpr auto cat_help = join(
    "Usage: oxu cat [-T N] ARCHIVE MEMBER...\n"
    "Writes the bytes of the named members to standard output, in the order the\n"
    "MEMBERs are given.  A MEMBER is a name as listed or a pattern: a name gives\n"
    "its first entry, a pattern every file it matches, in directory order.  A\n"
    "member that is missing or fails its CRC-32 check is reported on standard\n"
    "error.\n"
    "\n",
    selection_options,
    "      --strip-components N  pass over the members with N name components or\n"
    "                            fewer\n"
    "  -q, --quiet    accepted; only errors are ever printed\n"
    "  -T, --threads N  decode on N threads (0: every CPU, the default)\n"
    "  -h, --help     show this help\n");

// For extract, --strip-components shortens every name as well as passing over short ones; the list
// help says its names stay as stored.
constexpr auto extract_help = join(
    "Usage: oxu extract [-q] [-n] [-f|-u|--keep-old] [-T N] [-C DIR] [--no-times]\n"
    "                   ARCHIVE [PATTERN...]\n"
    "Extracts the members of the archive (or those matching a PATTERN) below DIR,\n"
    "which is created with its parents when missing.  Never follows a link below\n"
    "DIR and refuses names that would leave it.  A file that exists is left alone\n"
    "unless -f or -u says otherwise; a directory or a link at a member's name is\n"
    "never replaced.  Files and directories get the modification times stored in\n"
    "the archive, taken as local time.\n"
    "\n"
    "  -C, --directory DIR  extract below DIR (default: the current directory)\n"
    "  -f, --overwrite      replace existing files (each written beside the old one\n"
    "                       and renamed over it once complete)\n"
    "  -u, --update         replace existing files that are older than the member\n"
    "      --keep-old       leave existing files alone (the default)\n"
    "  -n, --dry-run        print the names that would be written, write nothing\n"
    "      --no-times       leave the times at the time of extraction\n",
    selection_options,
    "      --strip-components N  drop the first N components of every name;\n"
    "                            members with no more than N are passed over\n"
    "  -q, --quiet          no progress line; errors are still shown\n"
    "  -T, --threads N      decode on N threads (0: every CPU, the default)\n"
    "  -h, --help           show this help\n");

struct CommandName {
    Command command;
    const char *name;
};

// Shared by command_name and parse_command_line; a subcommand is matched only by its exact name,
// with no abbreviations.
constexpr CommandName command_names[] = {
    {Command::list, "list"},
    {Command::test, "test"},
    {Command::cat, "cat"},
    {Command::extract, "extract"},
};

// What a subcommand accepts besides -h, -q and the selection options.
struct Accepts {
    // Only the options whose flags are set here are recognised for a subcommand; any other letter
    // or long name becomes an "unknown option" error.
    bool verbose = false, json = false, no_comment = false;
    bool directory = false, no_times = false, existing = false, dry_run = false;
    bool threads = false;
};

// The value of -T: a decimal number, 0 for every CPU; more than
// frontend::max_threads is taken as that many.
bool parse_threads(const std::string &text, unsigned &threads)
{
    // Digits only, so signs, spaces and empty text are refused before strtoull runs.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // A value too large for unsigned long long makes strtoull return ULLONG_MAX, which the clamp
    // below turns into max_threads.
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    // The clamp runs before the narrowing cast, so "99999999999" gives max_threads rather than a
    // wrapped value.
    threads = static_cast<unsigned>(std::min<unsigned long long>(n, frontend::max_threads));
    return true;
}

Accepts accepted_options(Command command)
{
    Accepts accepts;
    // list takes -v, --json and --no-comment; extract takes -C, --no-times, the existing-file
    // choices and -n; every subcommand but list takes -T.
    accepts.verbose = accepts.json = accepts.no_comment = command == Command::list;
    accepts.directory = accepts.no_times = accepts.existing = accepts.dry_run =
        command == Command::extract;
    accepts.threads = command != Command::list;
    return accepts;
}

// The value of --strip-components: a decimal number of components.
bool parse_count(const std::string &text, unsigned &count)
{
    // At most nine digits keeps the value at or below 999999999, which stoul always converts
    // without throwing and which fits an unsigned.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    count = static_cast<unsigned>(std::stoul(text));
    return true;
}

// Parses the arguments after the subcommand.
ParseOutcome parse_subcommand(int argc, char **argv, int first, Options &options,
                              std::string &error)
{
    const Accepts accepts = accepted_options(options.command);
    std::vector<std::string> operands;
    bool options_ended = false;
    // Shared with both lambdas below, which advance it when they take the following argument as a
    // value.
    int i = first;
    // An option's value: joined to it (from `joined_at`), or the next argument.
    const auto take_value = [&](size_t joined_at, const std::string &arg, const char *option,
                                const char *what, std::string &value) {
        // A value joined to its option ("-Cdir", "--exclude=*.txt") is taken from `joined_at`;
        // "--exclude=" with nothing after '=' gives an empty value instead of taking the next
        // argument.
        if (joined_at < arg.size() || (joined_at == arg.size() && arg.compare(0, 2, "--") == 0 &&
                                       arg.find('=') != std::string::npos))
            value = arg.substr(joined_at);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            error = std::string("option '") + option + "' needs " + what;
        // Success is judged by `error` staying empty, so the else branch's message is what signals
        // a missing value.
        return error.empty();
    };
    // The number of -T, joined to the option or the next argument.
    const auto take_threads = [&](size_t joined_at, const std::string &arg, const char *option) {
        std::string value;
        if (joined_at < arg.size())
            value = arg.substr(joined_at);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            error = std::string("option '") + option + "' needs a number of threads";
        if (error.empty() && !parse_threads(value, options.threads))
            error = std::string("option '") + option + "' wants a number of threads, not '" +
                    value + "'";
        options.threads_given = true;
        return error.empty();
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is shorter than two characters and so is an operand, which the help uses as
        // the name of standard input.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        // After "--", every argument, even one that starts with '-', is taken as an operand.
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // The option name runs up to '='; the flags below also require `bare`, so "--json=1" is
        // not the flag and ends as an unknown option.
        if (arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            const bool bare = equals == std::string::npos;
            const size_t value_at = bare ? arg.size() : equals + 1;
            std::string value;
            // Returns at once, so arguments after --help are never checked.
            if (name == "--help" && bare) {
                return ParseOutcome::help;
            } else if (name == "--quiet" && bare) {
                options.quiet = true;
            } else if (name == "--verbose" && accepts.verbose && bare) {
                options.verbose = true;
            } else if (name == "--json" && accepts.json && bare) {
                options.json = true;
            } else if (name == "--no-comment" && accepts.no_comment && bare) {
                options.no_comment = true;
            } else if (name == "--no-times" && accepts.no_times && bare) {
                options.no_times = true;
            } else if (name == "--overwrite" && accepts.existing && bare) {
                options.existing = Existing::overwrite;
            } else if (name == "--update" && accepts.existing && bare) {
                options.existing = Existing::update;
            } else if (name == "--keep-old" && accepts.existing && bare) {
                options.existing = Existing::keep;
            } else if (name == "--dry-run" && accepts.dry_run && bare) {
                options.dry_run = true;
            } else if (name == "--directory" && accepts.directory) {
                if (!take_value(value_at, arg, "--directory", "a folder", options.directory))
                    return ParseOutcome::error;
            } else if (name == "--threads" && accepts.threads) {
                if (!take_threads(value_at, arg, "--threads"))
                    return ParseOutcome::error;
            } else if (name == "--exclude") {
                if (!take_value(value_at, arg, "--exclude", "a pattern", value))
                    return ParseOutcome::error;
                // Each --exclude adds to the list, so the option can be repeated.
                options.excludes.push_back(value);
            } else if (name == "--names") {
                if (!take_value(value_at, arg, "--names", "an encoding", options.names_label))
                    return ParseOutcome::error;
                // The label is checked while parsing, so an unknown encoding is a usage error
                // here.
                if (!oxu::name_encoding_from_label(options.names_label)) {
                    error = "unknown name encoding '" + options.names_label + "'";
                    return ParseOutcome::error;
                }
            } else if (name == "--strip-components") {
                if (!take_value(value_at, arg, "--strip-components", "a number", value))
                    return ParseOutcome::error;
                if (!parse_count(value, options.strip)) {
                    error = "invalid number of components '" + value + "'";
                    return ParseOutcome::error;
                }
            } else {
                error = "unknown option '" + arg + "'";
                return ParseOutcome::error;
            }
            continue;
        }
        // A cluster such as "-qv" sets one flag per letter; -C and -T take the rest of the
        // argument or the next one and end the cluster, so "-qT4" sets quiet and four threads.
        for (size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            // Returns at once, even mid-cluster, so letters after 'h' are not checked.
            if (letter == 'h')
                return ParseOutcome::help;
            if (letter == 'q') {
                options.quiet = true;
            } else if (letter == 'v' && accepts.verbose) {
                options.verbose = true;
            } else if (letter == 'f' && accepts.existing) {
                options.existing = Existing::overwrite;
            } else if (letter == 'u' && accepts.existing) {
                options.existing = Existing::update;
            } else if (letter == 'n' && accepts.dry_run) {
                options.dry_run = true;
            } else if (letter == 'C' && accepts.directory) {
                if (!take_value(k + 1, arg, "-C", "a folder", options.directory))
                    return ParseOutcome::error;
                break;
            } else if (letter == 'T' && accepts.threads) {
                if (!take_threads(k + 1, arg, "-T"))
                    return ParseOutcome::error;
                break;
            } else {
                // Also reached by a letter the subcommand does not accept, such as -v after
                // extract; -V is recognised only before a subcommand.
                error = std::string("unknown option '-") + letter + "'";
                return ParseOutcome::error;
            }
        }
    }
    if (operands.empty()) {
        error = "no archive named";
        return ParseOutcome::error;
    }
    // The first operand is the archive and the rest are the names or patterns, in the order given.
    options.archive = operands.front();
    options.names.assign(operands.begin() + 1, operands.end());
    // Only cat needs a name; for the other subcommands no names means every member.
    if (options.command == Command::cat && options.names.empty()) {
        error = "no member named";
        return ParseOutcome::error;
    }
    return ParseOutcome::run;
}

}  // namespace

const char *command_name(Command command)
{
    for (const CommandName &entry : command_names)
        if (entry.command == command)
            return entry.name;
    // Reached for Command::none, which has no entry in the table.
    return "";
}

ParseOutcome parse_command_line(int argc, char **argv, Options &options, std::string &error)
{
    // Reset first so that nothing from an earlier parse stays in the options.
    options = Options{};
    if (argc < 2) {
        error = "no subcommand given";
        return ParseOutcome::error;
    }
    const std::string first = argv[1];
    // Help and version are recognised here only as the first argument; after a subcommand, -h
    // gives that subcommand's help instead.
    if (first == "-h" || first == "--help")
        return ParseOutcome::help;
    if (first == "-V" || first == "--version")
        return ParseOutcome::version;
    for (const CommandName &entry : command_names) {
        if (first == entry.name) {
            options.command = entry.command;
            return parse_subcommand(argc, argv, 2, options, error);
        }
    }
    // An argument that looks like an option ("-x") is called an unknown option, anything else, "-"
    // alone included, an unknown subcommand.
    error = (first.size() > 1 && first[0] == '-' ? "unknown option '" : "unknown subcommand '") +
            first + "'";
    return ParseOutcome::error;
}

const char *help_text(Command command)
{
    switch (command) {
    case Command::list: return list_help.data();
    case Command::test: return test_help.data();
    case Command::cat: return cat_help.data();
    case Command::extract: return extract_help.data();
    case Command::none: break;
    }
    // Command::none, or any value outside the listed cases, gets the general help.
    return main_help;
}

std::string version_text()
{
    // The version string comes from the included oxu_version header.
    return std::string("oxu ") + oxu_version + "\n";
}

}  // namespace oxucli
