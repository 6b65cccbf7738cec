// SPDX-License-Identifier: MIT
// mkoxu: writes files and directories into an OXU archive with the oxuw
// library, streaming every file through the encoders.  The options and the
// run; the walk over the tree is in tree.cpp, the output file in
// archive_file.cpp.
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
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
#include "oxuw/archive_writer.h"
#include "oxuw/structures.h"
#include "report.h"
#include "tree.h"

namespace {

const char usage_text[] =
    "Usage: mkoxu [options] ARCHIVE FILE...\n"
    "Writes the files and directories (recursively) into a new OXU archive.\n"
    "Stored names use backslashes; every directory comes before its contents.\n"
    "What cannot be stored is reported and passed over (exit status 2).\n"
    "\n"
    "  -f          replace ARCHIVE if it exists\n"
    "  -m METHOD   block method: lz (default), bwt, stored, mix (smallest per block),\n"
    "              random (random methods and coding choices, see -S)\n"
    "  -b SIZE     bytes per block (suffix k or m), 1 .. 960k; default 512k\n"
    "  -u N        at most N members per compression unit (0: no limit, default)\n"
    "  -U SIZE     start a new unit once one holds SIZE bytes (default 16m, 0: never);\n"
    "              units are coded in parallel\n"
    "  -H ROW,COL  history kept in front of LZ blocks, overlap row 0..2 and column\n"
    "              0..7; default 2,7 (512 KiB)\n"
    "  -L LEVEL    LZ match search effort 0..9 (0: literals only); default 6\n"
    "  -d N        distance alphabets in LZ blocks, 1..3 (default: chosen per block)\n"
    "  -r N        rows of code lengths per LZ block, 1..63 (default: chosen per block)\n"
    "  -F          LZ blocks use the fixed code set\n"
    "  -x GLOB     32-bit x86 call translation for members whose stored name (with /)\n"
    "              or base name matches GLOB; repeatable; -x '*' for all\n"
    "  -w GLOB     the same with 16-bit translation\n"
    "  -X          32-bit translation for members that look like x86 code\n"
    "  -M          multimedia (delta) filter regions where they pay\n"
    "  -D KIND     directory blocks: lz (default) or stored\n"
    "  -e N        at most N entries per directory block (0: as many as fit)\n"
    "  -c TEXT     archive comment (1 .. 4175 bytes)\n"
    "  -C FILE     archive comment from a file\n"
    "  -s FILE     leading stub put in front of the archive\n"
    "  -S SEED     random seed for -m random (default 1)\n"
    "  -j N        threads (default: all)\n"
    "  -v          print statistics\n"
    "  -h          this help\n";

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

[[noreturn]] void fail(const std::string &msg)
{
    std::fflush(stdout);
    std::fprintf(stderr, "mkoxu: %s\n", msg.c_str());
    std::exit(status_error);
}

uint64_t parse_size(const char *s)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (errno != 0 || end == s)
        fail(std::string("bad number: ") + s);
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
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        fail(std::string("cannot read ") + path);
    if (static_cast<uint64_t>(st.st_size) > limit)
        fail(std::string(path) + " is larger than " + std::to_string(limit) + " bytes");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    opt.plan.unit_bytes = 16u << 20;
    opt.plan.lz.level = 6;
    int c;
    while ((c = getopt(argc, argv, "fm:b:u:U:H:L:d:r:Fx:w:XMD:e:c:C:s:S:j:vh")) != -1) {
        switch (c) {
        case 'f': opt.force = true; break;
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
            if (std::sscanf(optarg, "%d,%d", &opt.plan.overlap_row, &opt.plan.overlap_col) != 2)
                fail("-H wants ROW,COL");
            break;
        case 'L': opt.plan.lz.level = static_cast<int>(parse_size(optarg)); break;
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
            opt.plan.comment.assign(optarg, optarg + std::strlen(optarg));
            break;
        case 'C':
            opt.plan.has_comment = true;
            opt.plan.comment = read_small_file(optarg, oxuw::max_comment_read);
            break;
        case 's': opt.plan.stub = read_small_file(optarg, 32768); break;
        case 'S': opt.plan.seed = parse_size(optarg); break;
        case 'j': opt.plan.threads = static_cast<int>(parse_size(optarg)); break;
        case 'v': opt.verbose = true; break;
        case 'h': std::fputs(usage_text, stdout); return status_ok;
        default: std::fputs(usage_text, stderr); return status_error;
        }
    }
    if (argc - optind < 2) {
        std::fputs(usage_text, stderr);
        return status_error;
    }
    if (opt.plan.lz.level < 0 || opt.plan.lz.level > 9)
        fail("-L wants 0..9");
    if (opt.plan.lz.ndist < 0 || opt.plan.lz.ndist > 3 || opt.plan.lz.rows < 0 || opt.plan.lz.rows > 63)
        fail("-d wants 1..3 and -r 1..63");
    if (opt.plan.lz.fixed == 1 && opt.plan.lz.ndist == 3)
        fail("-F cannot go with -d 3");
    const std::string archive = argv[optind];
    struct stat existing {};
    if (lstat(archive.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            fail(archive + " is a folder");
        if (!opt.force)
            fail(archive + " exists; -f replaces it");
        if (stat(archive.c_str(), &existing) == 0) {
            opt.tree.skip = true;
            opt.tree.skip_dev = existing.st_dev;
            opt.tree.skip_ino = existing.st_ino;
        }
    }

    mkoxu::Report report;
    mkoxu::TreeWalker tree(opt.tree, report);
    for (int i = optind + 1; i < argc; ++i)
        tree.add(argv[i]);

    auto t0 = std::chrono::steady_clock::now();
    oxuw::ArchiveResult res;
    uint64_t archive_bytes = 0;
    try {
        mkoxu::ArchiveFile file(archive);
        res = oxuw::write_archive(tree.members, opt.plan, file);
        file.commit(opt.force);
        archive_bytes = res.dir_blocks.empty() ? 0 : res.dir_blocks.back().fpos + res.dir_blocks.back().size;
    } catch (const std::exception &e) {
        fail(e.what());
    }
    auto t1 = std::chrono::steady_clock::now();
    if (opt.verbose) {
        const uint64_t in = tree.content_bytes;
        std::printf("%zu members, %zu units, %zu blocks: %llu -> %llu bytes (%.2f%%) in %.2f s\n",
                    res.entries.size(), res.units.size(), res.blocks.size(), static_cast<unsigned long long>(in),
                    static_cast<unsigned long long>(archive_bytes),
                    in ? 100.0 * static_cast<double>(archive_bytes) / static_cast<double>(in) : 0.0,
                    std::chrono::duration<double>(t1 - t0).count());
        static const char *const method_names[4] = {"stored", "lz", "bwt", "lz3"};
        size_t per_method[4] = {0, 0, 0, 0};
        for (const auto &b : res.blocks)
            ++per_method[b.method & 3];
        std::printf("blocks by method:");
        for (int m = 0; m < 4; ++m)
            if (per_method[m])
                std::printf(" %s %zu", method_names[m], per_method[m]);
        std::printf("\n");
    }
    return report.anything_amiss() ? status_passed_over : status_ok;
}
