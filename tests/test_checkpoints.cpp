// SPDX-License-Identifier: MIT
// Restarts that resume from checkpoints give exactly what restarts that
// decode the unit again from its first block give: every member's bytes,
// CRC, run-out flag and result, for members read in any order, on intact
// and damaged archives, also when directory blocks are read between the
// members (they share the bit reader and the region list with the unit).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/header.h"
#include "archive/reader_core.h"
#include "fuzz/checkpoint_walk.h"
#include "oxuw/archive_writer.h"
#include "support/decoder_fixture.h"
#include "support/random_archive.h"

using namespace testsupport;

namespace {

enum class Order { reverse, shuffled, interleaved };

struct Walk {
    std::vector<std::string> members;
    uint64_t resumed = 0;
};

// Reads the directory and extracts its members in `order`: all entries
// first, then in reverse or shuffled order; or `interleaved`, extracting
// the entries read so far in reverse after every third directory entry.
Walk walk(const std::vector<uint8_t> &archive, Order order, bool checkpoints, uint64_t seed)
{
    Walk w;
    oxu::ReaderCore core(oxu::Input::from_memory(archive.data(), archive.size()),
                         oxu::ReaderOptions{});
    core.unit.use_checkpoints = checkpoints;
    if (oxu::open_archive(core) <= 0)
        return w;
    auto extract = [&](const oxu::Entry &entry) {
        w.members.push_back(decode_member_line(core, entry));
    };
    std::vector<oxu::Entry> pending;
    for (uint32_t i = 0; i < core.info.entry_count; ++i) {
        oxu::Entry entry;
        if (core.directory.get_dir_entry(entry) < 0) {
            w.members.push_back("directory fails");
            break;
        }
        if (!entry.is_directory())
            pending.push_back(entry);
        if (order == Order::interleaved && pending.size() == 3) {
            for (auto it = pending.rbegin(); it != pending.rend(); ++it)
                extract(*it);
            pending.clear();
        }
    }
    if (order == Order::shuffled) {
        Rng rng(seed);
        std::shuffle(pending.begin(), pending.end(), rng);
    } else {
        std::reverse(pending.begin(), pending.end());
    }
    for (const oxu::Entry &entry : pending)
        extract(entry);
    w.resumed = core.unit.resumed;
    return w;
}

void expect_same_with_and_without(const std::vector<uint8_t> &archive, uint64_t seed)
{
    for (Order order : {Order::reverse, Order::shuffled, Order::interleaved}) {
        SCOPED_TRACE(static_cast<int>(order));
        const Walk plain = walk(archive, order, false, seed);
        const Walk resumed = walk(archive, order, true, seed);
        EXPECT_EQ(plain.resumed, 0u);
        ASSERT_EQ(resumed.members.size(), plain.members.size());
        for (size_t i = 0; i < plain.members.size(); ++i)
            EXPECT_TRUE(resumed.members[i] == plain.members[i]) << "member " << i;
    }
}

}  // namespace

// Long units of many members, read backwards: most restarts resume.
TEST(Checkpoints, ReverseOrderResumesAndChangesNothing)
{
    Rng rng(5);
    std::vector<oxuw::MemberSpec> members;
    for (int i = 0; i < 40; ++i) {
        oxuw::MemberSpec m;
        m.name = "m" + std::to_string(i);
        m.data = i % 5 == 0 ? repetitive(rng, 900000) : text_like(rng, 30000 + pick(rng, 300000));
        m.translate = i % 7 == 3 ? 32 : 0;
        members.push_back(std::move(m));
    }
    oxuw::WritePlan plan;
    plan.block_size = 65536;
    plan.unit_bytes = 6000000;
    plan.multimedia = true;
    const std::vector<uint8_t> archive = oxuw::write_archive(members, plan).bytes;
    const Walk plain = walk(archive, Order::reverse, false, 1);
    const Walk resumed = walk(archive, Order::reverse, true, 1);
    EXPECT_TRUE(resumed.members == plain.members);
    EXPECT_GT(resumed.resumed, 20u);
    expect_same_with_and_without(archive, 1);
}

// Soak archives (every method, coding choice and layout the writer makes),
// intact, cut short and with bytes changed.
TEST(Checkpoints, SoakArchivesInAnyOrder)
{
    for (int i = 0; i < soak_archives_per_shard(); ++i) {
        const uint64_t seed = soak_seed(3, i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<uint8_t> archive = make_soak_archive(seed).result.bytes;
        expect_same_with_and_without(archive, seed);
        Rng rng(seed);
        std::vector<uint8_t> cut = archive;
        cut.resize(cut.size() / 2 + pick(rng, cut.size() / 2));
        expect_same_with_and_without(cut, seed);
        std::vector<uint8_t> changed = archive;
        for (int k = 0; k < 3 && !changed.empty(); ++k)
            changed[pick(rng, changed.size())] ^= static_cast<uint8_t>(1 + pick(rng, 255));
        expect_same_with_and_without(changed, seed);
    }
}

// The fuzz target's comparison (checkpoint_walk.h) on every input of its
// corpus and regressions: restarts out of order, with directory blocks read
// between them, resume from checkpoints to exactly what full restarts give.
TEST(Checkpoints, FuzzInputsOutOfOrder)
{
    namespace fs = std::filesystem;
    const fs::path source = UNOXU_SOURCE_DIR;
    std::vector<fs::path> inputs;
    for (const char *folder : {"tests/fuzz/corpus", "tests/fuzz/regressions"})
        for (const auto &entry : fs::directory_iterator(source / folder))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GT(inputs.size(), 10u);
    for (const fs::path &path : inputs) {
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        EXPECT_TRUE(oxufuzz::checkpoint_walk(bytes.data(), bytes.size(), true) ==
                    oxufuzz::checkpoint_walk(bytes.data(), bytes.size(), false));
    }
}
