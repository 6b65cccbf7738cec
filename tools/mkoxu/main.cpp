// SPDX-License-Identifier: MIT
// mkoxu: writes files and directories into an OXU archive with the oxuw
// library.  A development tool: it makes archives for tests, fixtures and
// benchmarks of the extractor.
#include <fnmatch.h>
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"
#include "oxuw/x86_filter.h"

namespace {

const char usage_text[] =
    "Usage: mkoxu [options] ARCHIVE FILE...\n"
    "Writes the files and directories (recursively) into a new OXU archive.\n"
    "Stored names use backslashes; every directory comes before its contents.\n"
    "\n"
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
    std::vector<std::string> glob32, glob16;
    bool guess_x86 = false;
    bool verbose = false;
};

[[noreturn]] void fail(const std::string &msg)
{
    std::fprintf(stderr, "mkoxu: %s\n", msg.c_str());
    std::exit(1);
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

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void dos_time(time_t t, uint16_t &time, uint16_t &date)
{
    struct tm tmv {};
    localtime_r(&t, &tmv);
    int year = tmv.tm_year + 1900;
    if (year < 1980) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (year > 2107)
        year = 2107;
    time = static_cast<uint16_t>(tmv.tm_hour << 11 | tmv.tm_min << 5 | tmv.tm_sec / 2);
    date = static_cast<uint16_t>((year - 1980) << 9 | (tmv.tm_mon + 1) << 5 | tmv.tm_mday);
}

// Stored name of a path given on the command line: relative, backslashes,
// no "." or ".." parts.
std::string stored_name(const std::string &path)
{
    std::string name;
    size_t b = 0;
    while (b <= path.size()) {
        size_t e = path.find('/', b);
        if (e == std::string::npos)
            e = path.size();
        std::string part = path.substr(b, e - b);
        if (part == "..")
            fail("paths with .. cannot be stored: " + path);
        if (!part.empty() && part != ".") {
            if (!name.empty())
                name += '\\';
            name += part;
        }
        b = e + 1;
    }
    return name;
}

bool matches(const std::vector<std::string> &globs, const std::string &name)
{
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    size_t cut = slashed.rfind('/');
    std::string base = cut == std::string::npos ? slashed : slashed.substr(cut + 1);
    for (const std::string &g : globs)
        if (fnmatch(g.c_str(), slashed.c_str(), 0) == 0 || fnmatch(g.c_str(), base.c_str(), 0) == 0)
            return true;
    return false;
}

class Collector {
public:
    explicit Collector(const Options &opt) : opt_(opt) {}

    void add(const std::string &path)
    {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            fail("cannot find " + path);
        std::string name = stored_name(path);
        if (S_ISDIR(st.st_mode)) {
            if (!name.empty())
                add_dir_chain(name, st.st_mtime);
            std::vector<std::string> children;
            if (DIR *d = opendir(path.c_str())) {
                while (dirent *e = readdir(d))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        children.push_back(e->d_name);
                closedir(d);
            } else {
                fail("cannot read directory " + path);
            }
            std::sort(children.begin(), children.end());
            for (const std::string &c : children)
                add(path.back() == '/' ? path + c : path + "/" + c);
        } else if (S_ISREG(st.st_mode)) {
            if (name.empty())
                fail("no name to store for " + path);
            size_t cut = name.rfind('\\');
            if (cut != std::string::npos)
                add_dir_chain(name.substr(0, cut), st.st_mtime);
            if (!seen_.insert(name).second)
                return;
            oxuw::MemberSpec m;
            m.name = name;
            m.data = read_file(path);
            dos_time(st.st_mtime, m.time, m.date);
            if (matches(opt_.glob16, name))
                m.translate = 16;
            else if (matches(opt_.glob32, name) ||
                     (opt_.guess_x86 && oxuw::x86_looks_like_code(m.data.data(), m.data.size())))
                m.translate = 32;
            if (m.translate == 32 && !oxuw::x86_translation_exact(4, m.data.size()))
                m.translate = 0;
            members.push_back(std::move(m));
        }
    }

    std::vector<oxuw::MemberSpec> members;

private:
    void add_dir_chain(const std::string &name, time_t mtime)
    {
        size_t cut = name.rfind('\\');
        if (cut != std::string::npos)
            add_dir_chain(name.substr(0, cut), mtime);
        if (!seen_.insert(name).second)
            return;
        oxuw::MemberSpec m;
        m.name = name;
        m.directory = true;
        m.attrib = 0x10;
        dos_time(mtime, m.time, m.date);
        members.push_back(std::move(m));
    }

    const Options &opt_;
    std::set<std::string> seen_;
};

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    opt.plan.unit_bytes = 16u << 20;
    opt.plan.lz.level = 6;
    int c;
    while ((c = getopt(argc, argv, "m:b:u:U:H:L:d:r:Fx:w:XMD:e:c:C:s:S:j:vh")) != -1) {
        switch (c) {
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
        case 'x': opt.glob32.push_back(optarg); break;
        case 'w': opt.glob16.push_back(optarg); break;
        case 'X': opt.guess_x86 = true; break;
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
            opt.plan.comment = read_file(optarg);
            break;
        case 's': opt.plan.stub = read_file(optarg); break;
        case 'S': opt.plan.seed = parse_size(optarg); break;
        case 'j': opt.plan.threads = static_cast<int>(parse_size(optarg)); break;
        case 'v': opt.verbose = true; break;
        case 'h': std::fputs(usage_text, stdout); return 0;
        default: std::fputs(usage_text, stderr); return 1;
        }
    }
    if (argc - optind < 2) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    if (opt.plan.lz.level < 0 || opt.plan.lz.level > 9)
        fail("-L wants 0..9");
    if (opt.plan.lz.ndist < 0 || opt.plan.lz.ndist > 3 || opt.plan.lz.rows < 0 || opt.plan.lz.rows > 63)
        fail("-d wants 1..3 and -r 1..63");
    if (opt.plan.lz.fixed == 1 && opt.plan.lz.ndist == 3)
        fail("-F cannot go with -d 3");
    const std::string archive = argv[optind];
    Collector col(opt);
    for (int i = optind + 1; i < argc; ++i)
        col.add(argv[i]);

    auto t0 = std::chrono::steady_clock::now();
    oxuw::ArchiveResult res;
    try {
        res = oxuw::write_archive(col.members, opt.plan);
    } catch (const std::exception &e) {
        fail(e.what());
    }
    auto t1 = std::chrono::steady_clock::now();
    FILE *f = std::fopen(archive.c_str(), "wb");
    if (!f)
        fail("cannot create " + archive);
    if (std::fwrite(res.bytes.data(), 1, res.bytes.size(), f) != res.bytes.size() || std::fclose(f) != 0)
        fail("cannot write " + archive);
    if (opt.verbose) {
        uint64_t in = 0;
        for (const auto &m : col.members)
            in += m.data.size();
        std::printf("%zu members, %zu units, %zu blocks: %llu -> %zu bytes (%.2f%%) in %.2f s\n",
                    col.members.size(), res.units.size(), res.blocks.size(), static_cast<unsigned long long>(in),
                    res.bytes.size(), in ? 100.0 * static_cast<double>(res.bytes.size()) / static_cast<double>(in) : 0.0,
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
    return 0;
}
