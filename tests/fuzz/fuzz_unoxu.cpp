// SPDX-License-Identifier: MIT
// libFuzzer target: drives the reader library on one input archive straight
// from memory (every entry, every member's bytes into a sink that keeps only
// a checksum), once on one thread and once with decoding threads, which must
// agree entry by entry; walks the members out of order with restarts that
// resume from checkpoints and with restarts that never do, which must agree
// too (checkpoint_walk.h); then runs the real program on it (with decoding
// threads), first in list mode, then extracting into a scratch folder that
// is emptied again afterwards.  Each run has readers of its own: nothing is
// carried from one to the next.
//
// For the program, the input is written to a file on a memory file system
// (/dev/shm when it exists) and opened by name, exactly as on the command
// line; nothing of the program is replaced.  The program's standard output and standard error go
// to /dev/null (set UNOXU_FUZZ_VERBOSE=1 to keep them); libFuzzer and the
// sanitizers keep the real standard error.
//
// Checks.  The header, the comment and every entry record carry a 16-bit
// CRC check, which random mutations almost never keep valid, so the fuzzer
// would hardly ever get hostile header or entry fields past them.  For
// inputs whose size has bit 1 clear, the harness therefore recomputes the
// checks that it can find (the header, the comment block, the records of
// stored directory blocks) in its copy of the input before the program sees
// it; the other inputs are run as they are, so failed checks stay covered.
// The size's bit 0 selects -j for the extraction run.
//
// Work cap.  The format lets a small archive ask for a great deal of work:
// a member may declare a size or an offset of gigabytes, every block of a
// unit may declare 1 MiB of output, and a unit is a chain of up to one block
// header per byte of the file.  The program must do that work as specified,
// so the cap lives here, in a pre-scan that only reads: it locates the
// archive and reads its directory with the program's own functions, then
// follows each member's block chain through the raw header fields and adds
// up what the chain could possibly decode.  When that conservative bound (or
// the number of entries) is above the limits below, the extraction run is
// left out for this input; list mode still runs unless the directory itself
// is enormous.  The bound is sound for the following reasons, all of them
// properties of the block framing:
//  - a call of decomp decodes only blocks of the chain that starts at its
//    unit's first header: it restarts there or continues forward along the
//    same chain, one block at a time;
//  - the chain's header positions strictly increase (nextpos >= 1; a nextpos
//    of 0 ends the unit after that block), and a header at or beyond the end
//    of the file ends the unit, so a chain has at most one block per byte of
//    the file;
//  - a block decodes at most its blocklen bytes (a stored block at most what
//    the file holds behind its header), writes at most that many, and costs
//    a bounded amount besides (tables, history move);
//  - a call that continues a unit after a block whose nextpos is 0 reads that
//    block once more.
// So one call costs at most the work of every block of the chain (plus one
// repeated block), and the run at most the sum of that over the file members
// that it extracts.  The library runs extract the same members as the
// program's extraction run, so the same bound admits them all.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checkpoint_walk.h"
#include "common/crc.h"
#include "oxu/reader.h"
#include "unoxu/driver.h"

namespace {

constexpr size_t max_input = 65536;               // larger inputs are passed over
constexpr uint64_t max_listed_entries = 100000;   // above: neither run
constexpr uint64_t max_extracted_entries = 4096;  // above: no extraction
// Work is counted in bytes decoded by the LZ decoder; under the sanitizers
// a BWT block costs about four times as much per byte (link vector, inverse
// transform), a stored block no more than the bytes the file still holds.
// The limit admits one block of every kind at its largest and keeps every
// input well inside the 5-second timeout.
constexpr uint64_t max_work = 5u << 20;
constexpr uint64_t bwt_weight = 4;
constexpr uint64_t block_overhead = 16u << 10;   // per block: header, tables, history move
// The library runs once with one thread and once with this many, and the
// program's runs decode with this many (UNOXU_THREADS, unless set already).
constexpr unsigned parallel_threads = 3;

std::string g_workdir;   // scratch root of this process
std::string g_archive;   // the input, written here before each run
std::string g_outdir;    // output folder of the extraction run, emptied after it

int remove_entry(const char *path, const struct stat *, int, struct FTW *ftw)
{
    if (ftw->level > 0)
        std::remove(path);
    return 0;
}

// Removes everything below `dir`, keeping `dir` itself.
void empty_folder(const std::string &dir)
{
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void remove_workdir()
{
    if (g_workdir.empty())
        return;
    empty_folder(g_workdir);
    rmdir(g_workdir.c_str());
}

bool write_input(const uint8_t *data, size_t size)
{
    int fd = open(g_archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

int run_program(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return unoxu::unoxu_main(static_cast<int>(args.size()), argv.data());
}

// Conservative bound on what the chain of block headers that begins at
// file position `pos` may cost, following the raw header fields.
class ChainCost {
public:
    ChainCost(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint64_t from(uint32_t first)
    {
        if (first >= size_)
            return 0;
        if (memo_.empty())
            memo_.assign(size_, unknown);
        // Walk forward to the chain's end or to a position already known,
        // then fill the positions in from the back.
        std::vector<uint32_t> path;
        uint32_t pos = first;
        uint64_t tail = 0;
        for (;;) {
            if (memo_[pos] != unknown) {
                tail = memo_[pos];
                break;
            }
            path.push_back(pos);
            Header h = header_at(pos);
            if (h.method > 3 || h.nextpos == 0 || uint64_t{pos} + h.nextpos >= size_)
                break;
            pos += h.nextpos;
        }
        for (size_t i = path.size(); i-- > 0;) {
            const Header h = header_at(path[i]);
            uint64_t cost = block_overhead;
            if (h.method <= 3) {
                cost += block_work(path[i], h);
                if (h.nextpos == 0)
                    cost += block_overhead + block_work(path[i], h);  // a continuing call reads it again
            }
            tail = saturate(tail + cost);
            memo_[path[i]] = tail;
        }
        return tail;
    }

private:
    static constexpr uint64_t unknown = UINT64_MAX;

    struct Header {
        uint32_t method, blocklen, nextpos;
    };

    // Stored bytes begin 6 bytes after the header and come from the file.
    uint64_t block_work(uint32_t pos, const Header &h) const
    {
        switch (h.method) {
        case 0:
            return std::min<uint64_t>(h.blocklen, size_ > pos + 6u ? size_ - (pos + 6u) : 0);
        case 2:
            return bwt_weight * h.blocklen;
        default:
            return h.blocklen;
        }
    }

    static uint64_t saturate(uint64_t v) { return v > (uint64_t{1} << 60) ? uint64_t{1} << 60 : v; }

    // The 45 header bits as the bit reader delivers them: the bytes from
    // `pos` on, and past the end of the file the bytes of the last read
    // (those from `pos` to the end) over and over.
    Header header_at(uint32_t pos) const
    {
        const size_t have = std::min<size_t>(size_ - pos, 256);
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= uint64_t{data_[pos + static_cast<size_t>(i) % have]} << (8 * i);
        return Header{static_cast<uint32_t>(bits & 0xF), static_cast<uint32_t>((bits >> 5) & 0xFFFFF),
                      static_cast<uint32_t>((bits >> 25) & 0xFFFFF)};
    }

    const uint8_t *data_;
    size_t size_;
    std::vector<uint64_t> memo_;
};

// ---- Check repair ----------------------------------------------------------

uint16_t read16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t read32(const uint8_t *p) { return read16(p) | static_cast<uint32_t>(read16(p + 2)) << 16; }

void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t check16(const uint8_t *p, size_t n)
{
    return static_cast<uint16_t>(~oxu::block_crc(p, n, 0xFFFFFFFFu) & 0xFFFF);
}

// Recomputes the checks of the header, the comment block and the records of
// the stored directory blocks, found the way the program finds them.
void repair_checks(std::vector<uint8_t> &in)
{
    static const uint8_t archive_signature[4] = {'O', 'X', 'U', '\n'};
    static const uint8_t dir_signature[6] = {'O', 'X', 'U', 'D', 'E', 0};
    const size_t size = in.size();
    uint8_t *const b = in.data();
    if (size < 44)
        return;
    size_t start = 0;
    if (std::memcmp(b, archive_signature, 4) != 0) {
        const size_t searched = std::min<size_t>(size, 32768);
        start = SIZE_MAX;
        for (size_t pos = 0; pos + 42 <= searched && start == SIZE_MAX; ++pos)
            if (std::memcmp(b + pos, archive_signature, 4) == 0)
                start = pos;
        if (start == SIZE_MAX)
            return;
    }
    if (start + 42 > size)
        return;
    uint8_t *const header = b + start;
    put16(header + 40, 0);
    put16(header + 40, check16(header, 42));

    const uint32_t exesize = static_cast<uint32_t>(start);
    const uint32_t comment = read32(header + 16);
    if (comment != 0) {
        const uint64_t at = static_cast<uint32_t>(exesize + comment);
        if (at + 4 <= size) {
            const size_t length = std::min<size_t>(read16(b + at), 4175);
            if (at + 4 + length <= size)
                put16(b + at + 2, check16(b + at + 4, length));
        }
    }

    uint64_t block = static_cast<uint32_t>(exesize + read32(header + 4));
    while (block + 12 <= size && std::memcmp(b + block, dir_signature, 6) == 0) {
        const uint8_t *body = b + block + 6;
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= uint64_t{body[i]} << (8 * i);
        const uint32_t method = bits & 0xF;
        const uint32_t unpacked = (bits >> 5) & 0xFFFFF;
        const uint32_t packed = (bits >> 25) & 0xFFFFF;
        if (method == 0 && unpacked <= 8192) {
            // Stored records begin 6 bytes into the body.
            const uint64_t end = std::min<uint64_t>(block + 12 + unpacked, size);
            uint64_t record = block + 12;
            while (record + 38 <= end) {
                uint8_t *r = b + record;
                const uint64_t length = 38u + read16(r + 26) + r[10] + read16(r + 24);
                if (record + length > end)
                    break;
                put16(r + 36, 0);
                put16(r + 36, check16(r, length));
                record += length;
            }
        }
        block += 6 + uint64_t{packed};
    }
}

struct Plan {
    bool list = true;
    bool extract = true;
};

// Reads the archive's directory with the library, as the program does, and
// decides which runs are affordable (see the comment at the top).
Plan plan_runs(const uint8_t *data, size_t size)
{
    Plan plan;
    oxu::OpenResult opened = oxu::Reader::open_memory(data, size);
    if (!opened.reader)
        return plan;
    oxu::Reader &reader = *opened.reader;
    ChainCost chains(data, size);
    oxu::Entry entry;
    uint64_t work = 0;
    for (uint64_t index = 0; index < reader.entry_count(); ++index) {
        if (index >= max_extracted_entries)
            plan.extract = false;
        if (index >= max_listed_entries) {
            plan.list = false;
            break;
        }
        if (reader.next_entry(entry) != oxu::Status::ok)
            break;
        if (entry.is_directory() || entry.size == 0 || !plan.extract)
            continue;
        const uint32_t first = reader.archive_start() + entry.unitpos + 6;
        work += chains.from(first);
        if (work > max_work)
            plan.extract = false;
    }
    return plan;
}

// What one library run gave: per entry, the status of next_entry and, for
// extracted members, the status of extract, the CRC register, the bytes
// written (with a checksum of them) and whether the unit ran out.
struct LibraryOutcome {
    std::vector<uint64_t> items;
    bool operator==(const LibraryOutcome &o) const { return items == o.items; }
};

// The library on the input bytes with `threads` decoding threads: every
// entry, and every file member's bytes when the plan affords the
// extraction, in directory order as the program takes them; then the block
// chains of the units, as a lister reads them.
LibraryOutcome run_library(const uint8_t *data, size_t size, const Plan &plan, unsigned threads)
{
    LibraryOutcome outcome;
    oxu::ReaderOptions options;
    options.threads = threads;
    oxu::OpenResult opened = oxu::Reader::open_memory(data, size, options);
    if (!opened.reader)
        return outcome;
    oxu::Reader &reader = *opened.reader;
    uint32_t checksum = 0;
    oxu::FunctionSink keep_sum([&checksum](const uint8_t *bytes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            checksum = checksum * 31 + bytes[i];
        return true;
    });
    oxu::Entry entry;
    oxu::ExtractResult result;
    std::vector<oxu::BlockInfo> blocks;
    uint32_t last_unit = 0;
    bool any_unit = false;
    for (;;) {
        const oxu::Status listed = reader.next_entry(entry);
        outcome.items.push_back(static_cast<uint64_t>(static_cast<int64_t>(listed)));
        if (listed != oxu::Status::ok)
            break;
        if (!plan.extract)
            continue;
        if (!any_unit || entry.unitpos != last_unit)
            reader.unit_blocks(entry.unitpos, blocks, 64);
        any_unit = true;
        last_unit = entry.unitpos;
        if (entry.is_directory())
            continue;
        checksum = 0;
        const oxu::Status extracted = reader.extract(entry, keep_sum, result);
        outcome.items.insert(outcome.items.end(),
                             {static_cast<uint64_t>(static_cast<int64_t>(extracted)), result.crc,
                              result.written, checksum, result.unit_ran_out ? 1u : 0u});
        if (extracted != oxu::Status::ok)
            break;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The scratch folder's path reaches the program (output names) and so
    // the fuzzer's comparison tables: a session with a fixed seed repeats
    // itself only with the same path, which UNOXU_FUZZ_WORKDIR gives to a
    // single process (it must not exist yet).  Otherwise each process takes
    // a folder named after its id on a memory file system.
    if (const char *fixed = std::getenv("UNOXU_FUZZ_WORKDIR")) {
        g_workdir = fixed;
    } else {
        struct stat st;
        const char *base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                               ? "/dev/shm"
                               : "/tmp";
        g_workdir = std::string(base) + "/unoxu-fuzz." + std::to_string(getpid());
    }
    g_archive = g_workdir + "/input.oxu";
    g_outdir = g_workdir + "/out";
    if (mkdir(g_workdir.c_str(), 0700) != 0 || mkdir(g_outdir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "unoxu_fuzz: cannot create %s\n", g_workdir.c_str());
        std::abort();
    }
    std::atexit(remove_workdir);
    setenv("UNOXU_THREADS", std::to_string(parallel_threads).c_str(), 0);

    // The program writes through the C streams stdout and stderr; point
    // them at /dev/null.  libFuzzer took its own stream for standard error
    // before this runs, and the sanitizers write to descriptor 2.
    const char *verbose = std::getenv("UNOXU_FUZZ_VERBOSE");
    if (!verbose || std::strcmp(verbose, "1") != 0) {
        FILE *null_out = std::fopen("/dev/null", "w");
        if (!null_out)
            std::abort();
        stdout = null_out;
        stderr = null_out;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > max_input)
        return 0;
    std::vector<uint8_t> input(data, data + size);
    if (!(size & 2))
        repair_checks(input);
    if (!write_input(input.data(), size))
        return 0;
    const Plan plan = plan_runs(input.data(), size);
    if (plan.list) {
        // The serial walk and the walk with decoding threads must agree on
        // everything, entry by entry.
        const LibraryOutcome serial = run_library(input.data(), size, plan, 1);
        if (!(run_library(input.data(), size, plan, parallel_threads) == serial)) {
            std::fprintf(stderr, "unoxu_fuzz: %u threads differ from one\n", parallel_threads);
            std::abort();
        }
    }
    if (plan.extract && oxufuzz::checkpoint_walk(input.data(), size, true) !=
                            oxufuzz::checkpoint_walk(input.data(), size, false)) {
        std::fprintf(stderr, "unoxu_fuzz: restarts from checkpoints differ from full restarts\n");
        std::abort();
    }
    if (plan.list)
        run_program({"unoxu", "-l", g_archive});
    if (plan.extract) {
        std::vector<std::string> args = {"unoxu", "-o" + g_outdir, g_archive};
        if (size & 1)
            args.insert(args.begin() + 1, "-j");
        run_program(args);
        empty_folder(g_outdir);
    }
    return 0;
}
