// SPDX-License-Identifier: MIT
// The number of decoding threads changes nothing that the program does:
// every archive is listed and extracted with UNOXU_THREADS=1 (the serial
// walk, no thread started), 2 (where timing differs most) and 8, and the
// runs must agree on standard output, standard error, their interleaving
// on one shared stream, the exit status and the tree of files written,
// byte for byte.
//
// The archives: every fuzz corpus input and regression, the shipped
// sample, every archive of the round-trip soak, and two damaged copies of
// every fourth soak archive (cut short at a random point; a few bytes changed), so
// that errors in blocks decoded ahead, units that run out and directory
// blocks read between members are all met with several threads.  The
// command-line fixtures are covered by running those tests again with the
// variable set (see tests/CMakeLists.txt): their expectations are the serial
// program's exact output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "oxuw/bitwriter.h"
#include "oxuw/crc32.h"
#include "oxuw/lz_encoder.h"
#include "oxuw/structures.h"
#include "oxu/reader.h"
#include "support/random_archive.h"
#include "support/run_program.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int thread_settings[] = {1, 2, 8};

// What one run leaves behind.
struct Outcome {
    RunResult streams;                         // stdout and stderr apart
    std::string combined;                      // both on one stream, in their order
    int combined_status = -1;
    std::map<std::string, std::string> tree;   // relative path -> kind and content
};

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Sets UNOXU_THREADS for the child processes started while it lives.
class ThreadSetting {
public:
    explicit ThreadSetting(int threads) { setenv("UNOXU_THREADS", std::to_string(threads).c_str(), 1); }
    ~ThreadSetting() { unsetenv("UNOXU_THREADS"); }
    ThreadSetting(const ThreadSetting &) = delete;
    ThreadSetting &operator=(const ThreadSetting &) = delete;
};

// Runs unoxu with `options` on the archive, in two fresh workspaces of the
// same layout (archive a.oxu, output folder out): once with the streams
// apart, once with both on one file.
Outcome run_once(const std::vector<unsigned char> &archive, const std::vector<std::string> &options,
                 int threads)
{
    ThreadSetting setting(threads);
    Outcome outcome;
    std::vector<std::string> args = options;
    args.push_back("a.oxu");

    TempDir apart;
    write_file(apart / "a.oxu", archive);
    ::mkdir((apart / "out").c_str(), 0755);
    outcome.streams = run_program(unoxu_path(), args, apart.path());
    outcome.tree = snapshot(apart / "out");

    TempDir together;
    write_file(together / "a.oxu", archive);
    ::mkdir((together / "out").c_str(), 0755);
    std::string command = "exec " + quoted(unoxu_path());
    for (const std::string &a : args)
        command += " " + quoted(a);
    command += " >both 2>&1";
    outcome.combined_status = run_shell(command, together.path()).status;
    const std::vector<unsigned char> both = read_file(together / "both");
    outcome.combined.assign(both.begin(), both.end());
    return outcome;
}

void expect_same_outcome(const Outcome &serial, const Outcome &other)
{
    EXPECT_EQ(other.streams.status, serial.streams.status);
    EXPECT_EQ(other.streams.out, serial.streams.out);
    EXPECT_EQ(other.streams.err, serial.streams.err);
    EXPECT_EQ(other.combined_status, serial.combined_status);
    EXPECT_EQ(other.combined, serial.combined);
    EXPECT_EQ(other.tree.size(), serial.tree.size());
    for (const auto &[path, content] : serial.tree) {
        auto found = other.tree.find(path);
        if (found == other.tree.end())
            ADD_FAILURE() << "missing " << path;
        else if (found->second != content)
            ADD_FAILURE() << "differs: " << path;
    }
}

const std::vector<std::vector<std::string>> list_and_extract = {{"-l"}, {"-oout"}};
const std::vector<std::vector<std::string>> every_mode = {{"-l"}, {"-oout"}, {"-j", "-oout"}};

// Lists and extracts the archive with every thread setting.
void expect_thread_equivalence(const std::vector<unsigned char> &archive,
                               const std::vector<std::vector<std::string>> &modes = list_and_extract)
{
    for (const auto &options : modes) {
        SCOPED_TRACE(options.back());
        const Outcome serial = run_once(archive, options, 1);
        for (int threads : thread_settings) {
            if (threads == 1)
                continue;
            SCOPED_TRACE("UNOXU_THREADS=" + std::to_string(threads));
            expect_same_outcome(serial, run_once(archive, options, threads));
        }
    }
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> paths;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// One unit of LZ blocks, each keeping all earlier bytes as history, holding
// `members` text-like members; a directory of one entry per LZ block, each
// block carrying the region switches `dir_regions`.  With switches, every
// directory block read between two members leaves its entries in the region
// list, and the unit's next history move re-filters history bytes by them.
std::vector<unsigned char> lz_unit_with_region_directory(int members,
                                                         const std::vector<oxuw::LzRegion> &dir_regions)
{
    Rng rng(11);
    std::vector<uint8_t> stream;
    std::vector<uint32_t> offsets, sizes, crcs;
    for (int i = 0; i < members; ++i) {
        const std::vector<uint8_t> data = text_like(rng, 9000 + 1000 * static_cast<size_t>(i));
        offsets.push_back(static_cast<uint32_t>(stream.size()));
        sizes.push_back(static_cast<uint32_t>(data.size()));
        crcs.push_back(oxuw::crc32(data.data(), data.size()));
        const std::vector<uint8_t> mh = oxuw::make_member_header(0, sizes.back(), 0);
        stream.insert(stream.end(), mh.begin(), mh.end());
        stream.insert(stream.end(), data.begin(), data.end());
    }

    std::vector<uint8_t> file(oxuw::archive_header_size);
    const uint32_t unitpos = static_cast<uint32_t>(file.size());
    file.insert(file.end(), oxuw::unit_lead_size, 0);
    constexpr uint32_t block_size = 4000;  // members end inside blocks
    for (uint32_t done = 0; done < stream.size();) {
        const uint32_t len = std::min<uint32_t>(block_size, static_cast<uint32_t>(stream.size()) - done);
        oxuw::BitWriter block;
        oxuw::BlockHeader h;
        h.method = 1;
        h.last = done + len == stream.size();
        h.blocklen = len;
        oxuw::write_block_header(block, h);
        oxuw::LzBlockInput in;
        in.data = stream.data() + done;
        in.len = len;
        in.history_len = done;
        oxuw::encode_lz_payload(block, in, oxuw::LzOptions());
        const std::vector<uint8_t> bytes = oxuw::finish_block(block);
        file.insert(file.end(), bytes.begin(), bytes.end());
        done += len;
    }

    oxuw::ArchiveHeaderFields header;
    header.dir_offset = static_cast<uint32_t>(file.size());
    header.entry_count = static_cast<uint32_t>(members);
    for (int i = 0; i < members; ++i) {
        oxuw::EntryFields f;
        f.unitpos = unitpos;
        f.offset = offsets[static_cast<size_t>(i)];
        f.size = sizes[static_cast<size_t>(i)];
        f.crc = crcs[static_cast<size_t>(i)];
        const std::vector<uint8_t> record = oxuw::make_entry_record(f, "m" + std::to_string(i), "", {});
        oxuw::BitWriter body = oxuw::begin_dir_block_body(1, i + 1 == members, static_cast<uint32_t>(record.size()));
        oxuw::LzBlockInput in;
        in.data = record.data();
        in.len = static_cast<uint32_t>(record.size());
        in.regions = dir_regions;
        oxuw::encode_lz_payload(body, in, oxuw::LzOptions());
        const std::vector<uint8_t> block = oxuw::finish_dir_block(body);
        file.insert(file.end(), block.begin(), block.end());
    }
    const std::vector<uint8_t> hb = oxuw::make_archive_header(header);
    std::copy(hb.begin(), hb.end(), file.begin());
    return std::vector<unsigned char>(file.begin(), file.end());
}

}  // namespace

// Region entries that an LZ directory block leaves in the list take part in
// the next history move of the unit in progress: a unit decoded ahead
// without them must not stand in for the blocks that follow.  Without the
// switches every member is intact; with them the later members are not,
// and each thread setting must give the same damaged bytes and reports.
TEST(ThreadEquivalence, RegionEntriesLeftByDirectoryBlocks)
{
    const std::vector<unsigned char> plain = lz_unit_with_region_directory(6, {});
    const std::vector<unsigned char> switched =
        lz_unit_with_region_directory(6, {{4, 3}, {20, 0}, {30, 1}});
    {
        SCOPED_TRACE("no region switches");
        const Outcome serial = run_once(plain, {"-oout"}, 1);
        EXPECT_EQ(serial.streams.status, 0);
        EXPECT_EQ(serial.streams.err, "");
        expect_thread_equivalence(plain);
    }
    {
        SCOPED_TRACE("region switches in the directory");
        const Outcome serial = run_once(switched, {"-oout"}, 1);
        EXPECT_EQ(serial.streams.status, 3);
        EXPECT_NE(serial.streams.err.find("File fails CRC error check"), std::string::npos);
        expect_thread_equivalence(switched);
    }
}

// Block-sorted blocks are decoded ahead beyond the unit in progress, into
// the units planned after it, and kept when the walk restarts a unit.
// Several units of many small block-sorted blocks: intact; with a byte
// changed in a block of the second unit, whose failure must take effect
// where the walk meets it; and with the directory in reverse order, which
// restarts units and meets their blocks out of the scouted order.
TEST(ThreadEquivalence, BlockSortedBlocksAheadAcrossUnits)
{
    Rng rng(11);
    std::vector<oxuw::MemberSpec> members;
    for (int i = 0; i < 12; ++i) {
        oxuw::MemberSpec m;
        m.name = "m" + std::to_string(i);
        m.data = text_like(rng, 9000 + pick(rng, 12000));
        members.push_back(std::move(m));
    }
    oxuw::WritePlan plan;
    plan.policy = oxuw::BlockPolicy::bwt;
    plan.block_size = 4096;
    plan.unit_bytes = 40000;
    const oxuw::ArchiveResult intact = oxuw::write_archive(members, plan);
    ASSERT_GE(intact.units.size(), 3u);

    std::vector<unsigned char> damaged = intact.bytes;
    const oxuw::UnitInfo &second = intact.units[1];
    const oxuw::BlockInfo &block = intact.blocks[second.first_block + second.block_count / 2];
    damaged[block.fpos + block.size / 2] ^= 0x5A;

    plan.entry_order.clear();
    for (size_t i = members.size(); i-- > 0;)
        plan.entry_order.push_back(i);
    const oxuw::ArchiveResult reversed = oxuw::write_archive(members, plan);

    const std::pair<const char *, const std::vector<unsigned char> *> archives[] = {
        {"intact", &intact.bytes}, {"damaged", &damaged}, {"reversed", &reversed.bytes}};
    for (const auto &[label, archive] : archives) {
        SCOPED_TRACE(label);
        expect_thread_equivalence(*archive, every_mode);
    }
}

TEST(ThreadEquivalence, FuzzInputsAndTheSample)
{
    const std::string source = UNOXU_SOURCE_DIR;
    std::vector<std::string> inputs = files_in(source + "/tests/fuzz/corpus");
    for (const std::string &p : files_in(source + "/tests/fuzz/regressions"))
        inputs.push_back(p);
    inputs.push_back(source + "/examples/sample.oxu");
    ASSERT_GT(inputs.size(), 10u);
    for (const std::string &path : inputs) {
        SCOPED_TRACE(path);
        expect_thread_equivalence(read_file(path), every_mode);
    }
}

class ThreadEquivalenceSoak : public ::testing::TestWithParam<int> {};

// The library's clients get the same choice: a Reader with several threads
// hands every member over with the same bytes, results and failures as one
// with a single thread.  Each member's bytes and the outcome of every call,
// entry by entry.
std::vector<std::string> library_walk(const std::vector<unsigned char> &archive, unsigned threads)
{
    std::vector<std::string> walk;
    oxu::ReaderOptions options;
    options.threads = threads;
    oxu::OpenResult opened = oxu::Reader::open_memory(archive.data(), archive.size(), options);
    walk.push_back("open " + std::to_string(static_cast<int>(opened.status)));
    if (!opened.reader)
        return walk;
    oxu::Entry entry;
    oxu::Status status;
    while ((status = opened.reader->next_entry(entry)) == oxu::Status::ok) {
        if (entry.is_directory())
            continue;
        std::string bytes;
        oxu::FunctionSink sink([&bytes](const uint8_t *data, size_t n) {
            bytes.append(reinterpret_cast<const char *>(data), n);
            return true;
        });
        oxu::ExtractResult result;
        const oxu::Status extracted = opened.reader->extract(entry, sink, result);
        walk.push_back(entry.name + " " + std::to_string(static_cast<int>(extracted)) + " " +
                       std::to_string(result.crc) + " " + std::to_string(result.unit_ran_out) + " " +
                       bytes);
        if (extracted != oxu::Status::ok)
            break;
    }
    walk.push_back("end " + std::to_string(static_cast<int>(status)));
    return walk;
}

TEST(ThreadEquivalence, LibraryClients)
{
    for (int i = 0; i < soak_archives_per_shard(); ++i) {
        const uint64_t seed = soak_seed(0, i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<unsigned char> archive = make_soak_archive(seed).result.bytes;
        for (bool damaged : {false, true}) {
            if (damaged)
                archive.resize(archive.size() * 3 / 4);
            const std::vector<std::string> serial = library_walk(archive, 1);
            for (unsigned threads : {2u, 8u, 0u})
                EXPECT_TRUE(library_walk(archive, threads) == serial) << threads << " threads";
        }
    }
}

// Every soak archive as written; every fourth also cut short and with a few
// bytes changed.
TEST_P(ThreadEquivalenceSoak, IntactAndDamagedArchives)
{
    const int n = soak_archives_per_shard();
    for (int i = 0; i < n && !HasFailure(); ++i) {
        const uint64_t seed = soak_seed(GetParam(), i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<unsigned char> archive = make_soak_archive(seed).result.bytes;
        {
            SCOPED_TRACE("intact");
            expect_thread_equivalence(archive);
        }
        if (i % 4 != 0)
            continue;
        Rng rng(seed ^ 0x9E3779B97F4A7C15u);
        {
            SCOPED_TRACE("cut short");
            std::vector<unsigned char> cut = archive;
            cut.resize(pick(rng, cut.size()));
            expect_thread_equivalence(cut);
        }
        {
            SCOPED_TRACE("bytes changed");
            std::vector<unsigned char> changed = archive;
            for (int k = 0; k < 4 && !changed.empty(); ++k)
                changed[pick(rng, changed.size())] ^= static_cast<unsigned char>(1 + pick(rng, 255));
            expect_thread_equivalence(changed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, ThreadEquivalenceSoak, ::testing::Range(0, soak_shards));
