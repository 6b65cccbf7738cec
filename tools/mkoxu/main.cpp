// SPDX-License-Identifier: MIT
// mkoxu: writes files and directories into an OXU archive with the oxuw
// library, streaming every file through the encoders.  The options and the
// run; the walk over the tree is in tree.cpp, the output file in
// archive_file.cpp.
#include <getopt.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_file.h"
#include "frontend/terminal.h"
#include "oxuw/archive_writer.h"
#include "oxuw/structures.h"
#include "report.h"
#include "tree.h"

namespace {

// Printed to standard output for -h and to standard error after a usage mistake or too few
// arguments.
const char usage_text[] =
    "Usage: mkoxu [options] ARCHIVE FILE...\n"
    "Writes the files and directories (recursively) into a new OXU archive.\n"
    "Stored names use backslashes; every directory comes before its contents.\n"
    "What cannot be stored is reported and passed over (exit status 2).\n"
    "\n"
    "  -f, --force               replace ARCHIVE if it exists\n"
    "  -C, --directory DIR       change to DIR before reading the FILEs (ARCHIVE\n"
    "                            and option files are named from where mkoxu runs)\n"
    "  -L, --follow              follow symbolic links to folders, each folder once\n"
    "                            (links named on the command line are always followed)\n"
    "  -T, --threads N           coding threads (default: the CPUs mkoxu may run on)\n"
    "  -m, --method METHOD       block method: lz (default), bwt, stored, mix (smallest\n"
    "                            per block), random (random methods and coding choices,\n"
    "                            see -S)\n"
    "  -b, --block-size SIZE     bytes per block (suffix k or m), 1 .. 960k; default 512k\n"
    "  -u, --unit-members N      at most N members per compression unit (0: no limit,\n"
    "                            default)\n"
    "  -U, --unit-size SIZE      start a new unit once one holds SIZE bytes (default 16m,\n"
    "                            0: never); units are coded in parallel\n"
    "  -H, --history ROW,COL     history kept in front of LZ blocks, overlap row 0..2\n"
    "                            and column 0..7; default 2,7 (512 KiB)\n"
    "      --level N             LZ match search effort 0..9 (0: literals only); default 6\n"
    "  -d, --distance-alphabets N  distance alphabets in LZ blocks, 1..3 (default: per\n"
    "                            block)\n"
    "  -r, --length-rows N       rows of code lengths per LZ block, 1..63 (default: per\n"
    "                            block)\n"
    "  -F, --fixed-codes         LZ blocks use the fixed code set\n"
    "  -x, --x86 GLOB            32-bit x86 call translation for members whose stored\n"
    "                            name (with /) or base name matches GLOB; repeatable;\n"
    "                            -x '*' for all\n"
    "  -w, --x86-16 GLOB         the same with 16-bit translation\n"
    "  -X, --guess-x86           32-bit translation for members that look like x86 code\n"
    "  -M, --multimedia          multimedia (delta) filter regions where they pay\n"
    "  -D, --directory-blocks KIND  directory blocks: lz (default) or stored\n"
    "  -e, --entries-per-block N at most N entries per directory block (0: as many as fit)\n"
    "  -c, --comment TEXT        archive comment (1 .. 4175 bytes)\n"
    "      --comment-file FILE   archive comment from a file\n"
    "  -s, --stub FILE           leading stub put in front of the archive\n"
    "  -S, --seed SEED           random seed for -m random (default 1)\n"
    "  -v, --verbose             print statistics\n"
    "  -h, --help                this help\n"
    "  -V, --version             the version\n";

// Long options without a short letter.
enum LongOnly : int { opt_level = 256, opt_comment_file };

// Each long option yields the same value as its short letter, so one switch handles both
// spellings; long-only options use values from 256 on, outside any character.
const option long_options[] = {
    {"force", no_argument, nullptr, 'f'},
    {"directory", required_argument, nullptr, 'C'},
    {"follow", no_argument, nullptr, 'L'},
    {"threads", required_argument, nullptr, 'T'},
    {"method", required_argument, nullptr, 'm'},
    {"block-size", required_argument, nullptr, 'b'},
    {"unit-members", required_argument, nullptr, 'u'},
    {"unit-size", required_argument, nullptr, 'U'},
    {"history", required_argument, nullptr, 'H'},
    {"level", required_argument, nullptr, opt_level},
    {"distance-alphabets", required_argument, nullptr, 'd'},
    {"length-rows", required_argument, nullptr, 'r'},
    {"fixed-codes", no_argument, nullptr, 'F'},
    {"x86", required_argument, nullptr, 'x'},
    {"x86-16", required_argument, nullptr, 'w'},
    {"guess-x86", no_argument, nullptr, 'X'},
    {"multimedia", no_argument, nullptr, 'M'},
    {"directory-blocks", required_argument, nullptr, 'D'},
    {"entries-per-block", required_argument, nullptr, 'e'},
    {"comment", required_argument, nullptr, 'c'},
    {"comment-file", required_argument, nullptr, opt_comment_file},
    {"stub", required_argument, nullptr, 's'},
    {"seed", required_argument, nullptr, 'S'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Everything the command line sets: plan goes to the archive writer, tree to the walk over the
// FILEs.
struct Options {
    oxuw::WritePlan plan;
    mkoxu::TreeOptions tree;
    bool force = false;
    bool verbose = false;
};

// Exit statuses.
constexpr int status_ok = 0;
constexpr int status_error = 1;         // no archive written
constexpr int status_passed_over = 2;   // archive written without some of the files

// Standard output is flushed first so that anything already printed comes out before the error;
// std::exit does not unwind the stack, so no destructor of main's local objects runs.
[[noreturn]] void fail(const std::string &msg)
{
    std::fflush(stdout);
    std::fprintf(stderr, "mkoxu: %s\n", msg.c_str());
    std::exit(status_error);
}

// Base 0 in strtoull also takes 0x hex and leading-zero octal; an out-of-range number or one with
// no digits fails.
uint64_t parse_size(const char *s)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (errno != 0 || end == s)
        fail(std::string("bad number: ") + s);
    // Example: "512k" becomes 512 * 1024 = 524288; a suffix other than k or m, or text after it,
    // leaves end on a character that is not the terminator and fails below.
    if (*end == 'k' || *end == 'K') {
        v *= 1024;
        ++end;
    } else if (*end == 'm' || *end == 'M') {
        v *= 1024 * 1024;
        ++end;
    }
    if (*end != '\0')
        fail(std::string("bad number: ") + s);
    return v;
}

// A small file given with an option (comment, stub), refused above `limit`
// bytes before it is read.
std::vector<uint8_t> read_small_file(const char *path, uint64_t limit)
{
    // Checking the size from stat refuses an oversized file before anything is read, and S_ISREG
    // turns away devices and pipes.
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        fail(std::string("cannot read ") + path);
    if (static_cast<uint64_t>(st.st_size) > limit)
        fail(std::string(path) + " is larger than " + std::to_string(limit) + " bytes");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + path);
    // Reads the whole file as raw bytes; it is already known to be at most limit bytes.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Messages for the options whose letters meant something else before the
// programs' command lines were made to agree: -j was the thread count, -L
// the LZ search effort ("-L 9" is caught before the options are read, "-L9"
// and "-j" as unknown options), -C a comment file (caught when it names no
// folder).
constexpr char old_threads_text[] = "-j no longer sets the threads: use -T N (--threads=N)";
constexpr char old_level_text[] = "-L now follows links to folders: the LZ search effort is --level=N";

// Scans the arguments up to "--": "-L" followed by a single digit is taken as the old effort
// setting, while "-L dir" and "-L" as the last argument pass.
void reject_old_options(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-L") == 0 && std::strlen(argv[i + 1]) == 1 &&
            std::isdigit(static_cast<unsigned char>(argv[i + 1][0])))
            fail(old_level_text);
}

// letter is getopt's optopt and given the argument text; with "-L9", -L is accepted and then 9 is
// read as an unknown option letter, which the digit test catches.
[[noreturn]] void usage_error(const char *given, int letter)
{
    if (letter == 'j')
        fail(old_threads_text);
    if (letter >= '0' && letter <= '9')
        fail(old_level_text);
    std::fflush(stdout);
    // For a long option only the part before '=' is printed, so a given value is left out of the
    // message.
    if (std::strncmp(given, "--", 2) == 0)
        std::fprintf(stderr, "mkoxu: unknown option %.*s, or it lacks its value\n",
                     static_cast<int>(std::strcspn(given, "=")), given);
    else
        std::fprintf(stderr, "mkoxu: unknown option -%c, or it lacks its value\n", letter);
    std::fputs(usage_text, stderr);
    std::exit(status_error);
}

// The CPUs this process may run on (its affinity mask), which may be fewer
// than the machine has.
unsigned usable_cpus()
{
    // The affinity mask counts only the CPUs this process may use; if it cannot be read, the
    // online CPU count is used, and 1 if that fails too.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // Every round allocates and frees large buffers (stream windows, coded
    // blocks, encoder tables) on several threads.  Mapped one by one they go
    // back to the system when freed, instead of piling up in the threads'
    // heaps, which would raise the peak memory well above the working set.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    Options opt;
    // Defaults that match the help text: 16u << 20 is 16 MiB per unit, and LZ search effort 6.
    opt.plan.unit_bytes = 16u << 20;
    opt.plan.lz.level = 6;
    // Runs before getopt_long, which would otherwise accept -L as --follow and take the digit as a
    // file.
    reject_old_options(argc, argv);
    std::string change_to;  // -C
    bool threads_given = false;
    // Keeps getopt_long from printing its own messages; usage_error reports the mistake instead.
    opterr = 0;  // the messages below name the option as given
    int c;
    // A letter followed by ':' takes a value; the letters match long_options.
    while ((c = getopt_long(argc, argv, "fC:LT:m:b:u:U:H:d:r:Fx:w:XMD:e:c:s:S:vhV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'f': opt.force = true; break;
        case 'C': change_to = optarg; break;
        case 'L': opt.tree.follow = true; break;
        case 'T':
            // Example: "2k" parses to 2048, outside 1..1024, and fails.
            opt.plan.threads = static_cast<int>(parse_size(optarg));
            if (opt.plan.threads < 1 || opt.plan.threads > 1024)
                fail("-T wants 1..1024 threads");
            threads_given = true;
            break;
        case 'm': {
            std::string m = optarg;
            if (m == "lz")
                opt.plan.policy = oxuw::BlockPolicy::lz;
            else if (m == "bwt")
                opt.plan.policy = oxuw::BlockPolicy::bwt;
            else if (m == "stored")
                opt.plan.policy = oxuw::BlockPolicy::stored;
            else if (m == "mix")
                opt.plan.policy = oxuw::BlockPolicy::mix;
            else if (m == "random")
                opt.plan.policy = oxuw::BlockPolicy::random;
            else
                fail("unknown block method " + m);
            break;
        }
        case 'b': opt.plan.block_size = static_cast<uint32_t>(parse_size(optarg)); break;
        case 'u': opt.plan.members_per_unit = static_cast<uint32_t>(parse_size(optarg)); break;
        case 'U': opt.plan.unit_bytes = parse_size(optarg); break;
        case 'H':
            // Both numbers must be given, separated by a comma, as in "2,7".
            if (std::sscanf(optarg, "%d,%d", &opt.plan.overlap_row, &opt.plan.overlap_col) != 2)
                fail("-H wants ROW,COL");
            break;
        case opt_level: opt.plan.lz.level = static_cast<int>(parse_size(optarg)); break;
        case 'd': opt.plan.lz.ndist = static_cast<int>(parse_size(optarg)); break;
        case 'r': opt.plan.lz.rows = static_cast<int>(parse_size(optarg)); break;
        case 'F': opt.plan.lz.fixed = 1; break;
        case 'x': opt.tree.glob32.push_back(optarg); break;
        case 'w': opt.tree.glob16.push_back(optarg); break;
        case 'X': opt.tree.guess_x86 = true; break;
        case 'M': opt.plan.multimedia = true; break;
        case 'D': {
            std::string k = optarg;
            if (k != "lz" && k != "stored")
                fail("-D wants lz or stored");
            opt.plan.lz_directory = k == "lz";
            break;
        }
        case 'e': opt.plan.entries_per_dir_block = static_cast<uint32_t>(parse_size(optarg)); break;
        case 'c':
            opt.plan.has_comment = true;
            // The comment bytes are copied without the terminating NUL.
            opt.plan.comment.assign(optarg, optarg + std::strlen(optarg));
            break;
        case opt_comment_file:
            opt.plan.has_comment = true;
            // The file is refused before reading when larger than oxuw::max_comment_read.
            opt.plan.comment = read_small_file(optarg, oxuw::max_comment_read);
            break;
        // A stub file is refused above 32768 bytes.
        case 's': opt.plan.stub = read_small_file(optarg, 32768); break;
        case 'S': opt.plan.seed = parse_size(optarg); break;
        case 'v': opt.verbose = true; break;
        case 'h': std::fputs(usage_text, stdout); return status_ok;
        case 'V': std::printf("mkoxu %s\n", MKOXU_VERSION); return status_ok;
        // getopt_long returns '?' for an unknown option or one lacking its value; argv[optind - 1]
        // is the argument it was reading.
        default: usage_error(argv[optind - 1], optopt);
        }
    }
    // ARCHIVE and at least one FILE are required.
    if (argc - optind < 2) {
        std::fputs(usage_text, stderr);
        return status_error;
    }
    // Checked after all options are read, so the order of options does not matter, e.g. -F given
    // before -d 3 is still caught.
    if (opt.plan.lz.level < 0 || opt.plan.lz.level > 9)
        fail("--level wants 0..9");
    // 0 passes these checks as well as the ranges named in the message.
    if (opt.plan.lz.ndist < 0 || opt.plan.lz.ndist > 3 || opt.plan.lz.rows < 0 || opt.plan.lz.rows > 63)
        fail("-d wants 1..3 and -r 1..63");
    if (opt.plan.lz.fixed == 1 && opt.plan.lz.ndist == 3)
        fail("-F cannot go with -d 3");
    // Without -T, one coding thread per usable CPU.
    if (!threads_given)
        opt.plan.threads = static_cast<int>(usable_cpus());
    const std::string archive_arg = argv[optind];
    std::string archive = archive_arg;
    struct stat existing {};
    // lstat counts a symbolic link at the archive's name as existing, so it is not replaced
    // without -f.
    if (lstat(archive.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            fail(archive + " is a folder");
        if (!opt.force)
            fail(archive + " exists; -f replaces it");
        // stat follows any link to the file the name leads to; its device and inode are handed to
        // the tree walk so it can recognise that file among the FILEs.
        if (stat(archive.c_str(), &existing) == 0) {
            opt.tree.skip = true;
            opt.tree.skip_dev = existing.st_dev;
            opt.tree.skip_ino = existing.st_ino;
        }
    }
    // Example: archive "out.oxu" run from /home/u with -C src becomes "/home/u/out.oxu" before the
    // change, since afterwards a relative name would resolve inside src.
    if (!change_to.empty()) {
        // The archive is named from where mkoxu started, the FILEs from DIR.
        if (archive.front() != '/') {
            std::vector<char> cwd(PATH_MAX);
            if (getcwd(cwd.data(), cwd.size()) == nullptr)
                fail(std::string("cannot find the current folder (") + mkoxu::error_text(errno) + ")");
            archive = std::string(cwd.data()) + "/" + archive;
        }
        struct stat dir {};
        // A missing DIR passes this test and is reported by chdir below; the message for a
        // non-folder points at the old meaning of -C.
        if (stat(change_to.c_str(), &dir) == 0 && !S_ISDIR(dir.st_mode))
            fail("-C " + change_to + ": not a folder (-C DIR changes to DIR before reading the files; "
                 "an archive comment from a file is --comment-file=FILE)");
        if (chdir(change_to.c_str()) != 0)
            fail("-C " + change_to + ": cannot change to it (" + mkoxu::error_text(errno) + ")");
    }

    const frontend::Display display = frontend::Display::of_standard_streams();
    mkoxu::Report report(display);
    mkoxu::TreeWalker tree(opt.tree, report);
    // The FILEs are listed before the archive file is created; the listing fixes the members and
    // their sizes that the progress total and the readers use.
    tree.add_all(std::vector<std::string>(argv + optind + 1, argv + argc));

    auto t0 = std::chrono::steady_clock::now();
    oxuw::ArchiveResult res;
    uint64_t archive_bytes = 0;
    try {
        // Creates the temporary file in the archive's folder; leaving this block by an exception
        // runs its destructor, which removes that file.
        mkoxu::ArchiveFile file(archive);
        // The total is the listed content size, which the percentages and remaining time are
        // measured against.
        mkoxu::Progress progress(stderr, display.stderr_is_terminal(), tree.content_bytes);
        report.set_progress(&progress);
        res = oxuw::write_archive(tree.members, opt.plan, file);
        // The report is detached and the progress line wiped before commit, so a failure message
        // does not land on a half-drawn line.
        report.set_progress(nullptr);
        progress.clear();
        // An existing archive is replaced only with -f; without it the move refuses a file that
        // appeared meanwhile.
        file.commit(opt.force);
        // The archive size is taken as the end of the last directory block, fpos + size; with no
        // directory blocks it stays 0.
        archive_bytes = res.dir_blocks.empty() ? 0 : res.dir_blocks.back().fpos + res.dir_blocks.back().size;
    } catch (const std::exception &e) {
        // By now the unwinding has destroyed the Progress object, so the report must stop pointing
        // at it before anything else is printed.
        report.set_progress(nullptr);
        fail(e.what());
    }
    auto t1 = std::chrono::steady_clock::now();
    if (opt.verbose) {
        const uint64_t in = tree.content_bytes;
        // Example: 1000 bytes read into a 400-byte archive prints 40.00%; with no content the
        // ratio is shown as 0.
        std::printf("%zu members, %zu units, %zu blocks: %llu -> %llu bytes (%.2f%%) in %.2f s\n",
                    res.entries.size(), res.units.size(), res.blocks.size(), static_cast<unsigned long long>(in),
                    static_cast<unsigned long long>(archive_bytes),
                    in ? 100.0 * static_cast<double>(archive_bytes) / static_cast<double>(in) : 0.0,
                    std::chrono::duration<double>(t1 - t0).count());
        static const char *const method_names[4] = {"stored", "lz", "bwt", "lz3"};
        size_t per_method[4] = {0, 0, 0, 0};
        for (const auto &b : res.blocks)
            ++per_method[b.method & 3];
        std::printf("threads: %d\n", opt.plan.threads);
        std::printf("blocks by method:");
        for (int m = 0; m < 4; ++m)
            if (per_method[m])
                std::printf(" %s %zu", method_names[m], per_method[m]);
        std::printf("\n");
    }
    // Exit status 2 when anything was reported as passed over or damaged, even though the archive
    // was written.
    return report.anything_amiss() ? status_passed_over : status_ok;
}
