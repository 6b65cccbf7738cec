// SPDX-License-Identifier: MIT
// Restarts that resume from checkpoints, and members served from the
// history in front of the current block without a restart, give exactly
// what restarts that decode the unit again from its first block give:
// every member's bytes, CRC, run-out flag and result, and after every
// member the same decoder state (unit state, whole block buffer, region
// list, bit reader, stream position), for members read in any order, on
// intact and damaged archives, also when directory blocks are read between
// the members (they share the bit reader and the region list with the
// unit).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archive/header.h"
#include "archive/reader_core.h"
#include "decode/mmfilter.h"
#include "fuzz/checkpoint_walk.h"
#include "oxuw/archive_writer.h"
#include "support/decoder_fixture.h"
#include "support/random_archive.h"

using namespace testsupport;

namespace {

enum class Order { reverse, shuffled, interleaved, pairs };

struct Walk {
    std::vector<std::string> members;
    std::vector<std::string> states;  // the decoder's state after each member
    uint64_t resumed = 0;
    uint64_t served_from_history = 0;
};

// Every byte of the state a decoder goes on from.
std::string state_of(const oxu::ReaderCore &core)
{
    std::string state;
    auto add = [&state](const void *bytes, size_t n) {
        state.append(static_cast<const char *>(bytes), n);
    };
    const oxu::UnitState &unit = core.unit.state();
    add(&unit, sizeof unit);
    if (core.unit.buffer())
        add(core.unit.buffer(), static_cast<size_t>(unit.exmemory) + 1);
    const int regions = std::clamp(core.regions.mmptr, 0, oxu::mmlist_size);
    add(&core.regions.mmptr, sizeof core.regions.mmptr);
    add(core.regions.mmlist, sizeof core.regions.mmlist[0] * static_cast<size_t>(regions));
    add(&core.bits.state(), sizeof(oxu::BitReaderState));
    const int64_t pos = core.archfile.tell();
    add(&pos, sizeof pos);
    return state;
}

// Reads the directory and extracts its members in `order`: all entries
// first, then in reverse or shuffled order; or `interleaved`, extracting
// the entries read so far in reverse after every third directory entry;
// or `pairs`, extracting the second of two entries once read and the first
// after the next entry is read (a directory block read between two members
// going back).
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
        w.states.push_back(state_of(core));
    };
    std::vector<oxu::Entry> pending;
    std::optional<oxu::Entry> held;  // (pairs) the first of two, extracted after the next entry is read
    for (uint32_t i = 0; i < core.info.entry_count; ++i) {
        oxu::Entry entry;
        if (core.directory.get_dir_entry(entry) < 0) {
            w.members.push_back("directory fails");
            w.states.push_back(state_of(core));
            break;
        }
        if (!entry.is_directory())
            pending.push_back(entry);
        if (order == Order::pairs) {
            if (!held && pending.size() == 2) {
                extract(pending[1]);
                held = pending[0];
                pending.clear();
            } else if (held && !pending.empty()) {
                extract(*held);
                held.reset();
            }
        }
        if (order == Order::interleaved && pending.size() == 3) {
            for (auto it = pending.rbegin(); it != pending.rend(); ++it)
                extract(*it);
            pending.clear();
        }
    }
    if (held)
        pending.push_back(*held);
    if (order == Order::shuffled) {
        Rng rng(seed);
        std::shuffle(pending.begin(), pending.end(), rng);
    } else {
        std::reverse(pending.begin(), pending.end());
    }
    for (const oxu::Entry &entry : pending)
        extract(entry);
    w.resumed = core.unit.resumed;
    w.served_from_history = core.unit.served_from_history;
    return w;
}

// Returns the members served from the history, over the three orders.
uint64_t expect_same_with_and_without(const std::vector<uint8_t> &archive, uint64_t seed)
{
    uint64_t served = 0;
    for (Order order : {Order::reverse, Order::shuffled, Order::interleaved, Order::pairs}) {
        SCOPED_TRACE(static_cast<int>(order));
        const Walk plain = walk(archive, order, false, seed);
        const Walk resumed = walk(archive, order, true, seed);
        EXPECT_EQ(plain.resumed, 0u);
        EXPECT_EQ(plain.served_from_history, 0u);
        EXPECT_EQ(resumed.members.size(), plain.members.size());
        EXPECT_EQ(resumed.states.size(), plain.states.size());
        for (size_t i = 0; i < plain.members.size() && i < resumed.members.size(); ++i) {
            EXPECT_TRUE(resumed.members[i] == plain.members[i]) << "member " << i;
            EXPECT_TRUE(resumed.states[i] == plain.states[i]) << "state after member " << i;
        }
        served += resumed.served_from_history;
    }
    return served;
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
    EXPECT_TRUE(resumed.states == plain.states);
    EXPECT_GT(resumed.resumed, 20u);
    expect_same_with_and_without(archive, 1);
}

// Members that begin in the block before the current one, read backwards
// through units of small blocks: where the history still holds that
// block's bytes as they were handed out, the member is served from it
// without a restart; where multimedia regions re-filter the history (or
// restore regions in it), it is not.  Either way, bytes and state are
// those of full restarts.
TEST(Checkpoints, MembersServedFromTheHistory)
{
    struct Case {
        const char *name;
        oxuw::BlockPolicy policy;
        bool smooth;        // sample-like members, which multimedia regions pay for
        bool reversed;      // the directory in reverse, one entry per directory block
        bool serves;        // some members are served from the history
    };
    const Case cases[] = {
        {"LZ, text", oxuw::BlockPolicy::lz, false, false, true},
        {"LZ, multimedia regions in every block", oxuw::BlockPolicy::lz, true, false, false},
        {"stored", oxuw::BlockPolicy::stored, false, false, true},
        {"block-sorted", oxuw::BlockPolicy::bwt, false, false, true},
        // Directory blocks read between members move the stream and change
        // the bit reader and the region list the history was left with.
        {"LZ, a directory block per entry", oxuw::BlockPolicy::lz, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rng rng(11);
        std::vector<oxuw::MemberSpec> members;
        for (int i = 0; i < 40; ++i) {
            oxuw::MemberSpec m;
            m.name = "m" + std::to_string(i);
            if (c.smooth) {
                // A slow wave of 16-bit samples: byte deltas pay.
                for (int k = 0; k < 1000 + static_cast<int>(pick(rng, 3000)); ++k) {
                    const int v = (k * 37 + static_cast<int>(pick(rng, 3))) % 4096;
                    m.data.push_back(static_cast<uint8_t>(v));
                    m.data.push_back(static_cast<uint8_t>(v >> 8));
                }
            } else {
                m.data = text_like(rng, 1000 + pick(rng, 6000));
            }
            members.push_back(std::move(m));
        }
        oxuw::WritePlan plan;
        plan.policy = c.policy;
        plan.block_size = 16384;
        plan.unit_bytes = 100000;
        plan.multimedia = c.smooth;
        if (c.reversed) {
            plan.entries_per_dir_block = 1;
            for (size_t i = members.size(); i-- > 0;)
                plan.entry_order.push_back(i);
        }
        const oxuw::ArchiveResult written = oxuw::write_archive(members, plan);
        if (c.smooth) {
            uint32_t regions = 0;
            for (const oxuw::BlockInfo &block : written.blocks)
                regions += block.regions;
            ASSERT_GT(regions, 0u);
        }
        EXPECT_EQ(expect_same_with_and_without(written.bytes, 1) > 0, c.serves);
    }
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
