// SPDX-License-Identifier: MIT
// The parallel engine seen from inside: what it takes from its workers,
// when it leaves a unit to the committer, and that a failure in the engine
// (a thread that cannot start, a record with no memory) leaves the walk's
// result exactly the serial one.
//
// Each walk here is the library's own: a reader core over an archive in
// memory, its directory read entry by entry and each member decoded by its
// unit decoder, with an engine started for it as the reader starts one.
// The engine runs with wait_for_workers, so that the committer takes every
// result a worker has or will have, and the counters do not depend on how
// the threads are scheduled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine_start.h"
#include "archive/header.h"
#include "archive/reader_core.h"
#include "oxuw/archive_writer.h"
#include "support/decoder_fixture.h"
#include "support/engine_walk.h"
#include "support/random_archive.h"

using namespace testsupport;

namespace {

struct Walk {
    std::vector<std::string> members;  // per member: name, result, CRC, run-out flag, bytes
    bool engine = false;               // an engine was started
    oxu::EngineCounters counters;
};

// Extracts every member in directory order, or in reverse order when
// `reverse` is set (the directory is read first).
Walk walk(const std::vector<uint8_t> &archive, unsigned threads, oxu::EngineTuning tuning = {},
          bool reverse = false)
{
    Walk w;
    auto input = oxu::Input::from_memory(archive.data(), archive.size());
    oxu::ReaderCore core(input, oxu::ReaderOptions{});
    if (oxu::open_archive(core) <= 0) {
        ADD_FAILURE() << "archive does not open";
        return w;
    }
    const auto engine = walk_members(core, input, threads, tuning, reverse, [&](const oxu::Entry &entry) {
        w.members.push_back(decode_member_line(core, entry));
    });
    w.engine = engine != nullptr;
    if (engine)
        w.counters = engine->counters();
    return w;
}

oxu::EngineTuning deterministic()
{
    oxu::EngineTuning tuning;
    tuning.wait_for_workers = true;
    return tuning;
}

// Sixteen members of 12,000 to 24,000 bytes of text, from `seed`.
std::vector<oxuw::MemberSpec> text_members(uint64_t seed)
{
    Rng rng(seed);
    std::vector<oxuw::MemberSpec> members;
    for (int i = 0; i < 16; ++i) {
        oxuw::MemberSpec m;
        m.name = "m" + std::to_string(i);
        m.data = text_like(rng, 12000 + pick(rng, 12000));
        members.push_back(std::move(m));
    }
    return members;
}

// Several units of several LZ blocks each.
oxuw::ArchiveResult multi_unit_archive(std::vector<size_t> order = {}, uint32_t unit_bytes = 50000)
{
    const std::vector<oxuw::MemberSpec> members = text_members(21);
    oxuw::WritePlan plan;
    plan.block_size = 8192;
    plan.unit_bytes = unit_bytes;
    plan.entry_order = std::move(order);
    return oxuw::write_archive(members, plan);
}

// LZ blocks of the archive, or of its units after the first (the ones
// that chains decode: the committer decodes the first itself).
size_t lz_blocks(const oxuw::ArchiveResult &archive, bool after_first = false)
{
    size_t n = 0;
    for (const oxuw::BlockInfo &b : archive.blocks)
        n += (b.method == 1 || b.method == 3) && (!after_first || b.unit > 0);
    return n;
}

}  // namespace

// With the workers always awaited, every LZ block of a multi-unit archive
// read in order, but those of the first unit, which the committer decodes
// itself while the workers begin the others, comes from a worker, at 2 and
// at 8 threads, and nothing is abandoned; the bytes and results are the
// serial walk's.  (An engine that stood aside, or took nothing, fails here.)
TEST(EngineThreads, TakesEveryBlockOfUnitsReadInOrder)
{
    const oxuw::ArchiveResult archive = multi_unit_archive();
    ASSERT_GE(archive.units.size(), 5u);
    const Walk serial = walk(archive.bytes, 1);
    EXPECT_FALSE(serial.engine);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Walk w = walk(archive.bytes, threads, deterministic());
        ASSERT_TRUE(w.engine);
        EXPECT_TRUE(w.members == serial.members);
        EXPECT_EQ(w.counters.blocks_taken, lz_blocks(archive, true));
        EXPECT_EQ(w.counters.chains_planned, archive.units.size() - 1);
        EXPECT_EQ(w.counters.chains_followed, archive.units.size() - 1);
        EXPECT_EQ(w.counters.chains_abandoned, 0u);
        EXPECT_EQ(w.counters.stood_aside, 0u);
        // A worker per chain, as many as there are.
        EXPECT_EQ(w.counters.workers_started,
                  std::min<size_t>(threads - 1, archive.units.size() - 1));
    }
}

// A worker starts for each job there is for it: an archive of a single LZ
// unit, which the committer decodes itself, starts none (and takes
// nothing); a single block-sorting unit starts them all, a job per block,
// and takes its blocks from them; two LZ units make one chain and start
// one.  Either way the bytes are the serial walk's.
TEST(EngineThreads, WorkersStartOnlyForWorkTheyCanDo)
{
    struct Case {
        const char *name;
        oxuw::BlockPolicy policy;
        uint32_t members_per_unit;
        uint64_t started;
    };
    const Case cases[] = {
        {"one LZ unit", oxuw::BlockPolicy::lz, 0, 0},
        {"one block-sorting unit", oxuw::BlockPolicy::bwt, 0, 7},
        {"two LZ units", oxuw::BlockPolicy::lz, 8, 1},
    };
    const std::vector<oxuw::MemberSpec> members = text_members(4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        oxuw::WritePlan plan;
        plan.policy = c.policy;
        plan.block_size = 20000;
        plan.members_per_unit = c.members_per_unit;
        const oxuw::ArchiveResult archive = oxuw::write_archive(members, plan);
        ASSERT_EQ(archive.units.size(), c.members_per_unit ? 2u : 1u);
        const Walk serial = walk(archive.bytes, 1);
        const Walk w = walk(archive.bytes, 8, deterministic());
        ASSERT_TRUE(w.engine);
        EXPECT_TRUE(w.members == serial.members);
        EXPECT_EQ(w.counters.workers_started, c.started);
        EXPECT_EQ(w.counters.blocks_taken, lz_blocks(archive, true));
        if (c.policy == oxuw::BlockPolicy::bwt) {
            EXPECT_GT(w.counters.sorted_taken, 0u);
        }
        EXPECT_EQ(w.counters.stood_aside, 0u);
    }
}

// The default policy (the committer decodes a unit itself when its chain
// has not started and every worker is busy), with the workers let run as
// far as they can before each restart, so that nothing depends on
// scheduling: units read in order, more of them than workers, take most
// of their blocks from the workers at 8 threads.  (An engine that stood
// aside, or that let the committer overtake its workers, fails here.)
TEST(EngineThreads, DefaultPolicyTakesMostBlocksFromWorkers)
{
    const oxuw::ArchiveResult archive = multi_unit_archive({}, 25000);
    const size_t workers = 7;
    ASSERT_GT(archive.units.size(), workers);
    const Walk serial = walk(archive.bytes, 1);
    oxu::EngineTuning tuning;
    tuning.settle_before_restart = true;
    const Walk w = walk(archive.bytes, workers + 1, tuning);
    ASSERT_TRUE(w.engine);
    EXPECT_TRUE(w.members == serial.members);
    EXPECT_GT(2 * w.counters.blocks_taken, lz_blocks(archive));
    EXPECT_EQ(w.counters.stood_aside, 0u);
    EXPECT_EQ(w.counters.chains_abandoned, 0u);
}

namespace {

// The 16 members of text_members(33) in two units of 8, in 8 KiB blocks,
// the directory in `order` (empty: member order).
oxuw::ArchiveResult two_text_units(const std::vector<size_t> &order)
{
    oxuw::WritePlan plan;
    plan.block_size = 8192;
    plan.members_per_unit = 8;
    plan.entry_order = order;
    return oxuw::write_archive(text_members(33), plan);
}

// A directory for two_text_units alternating between the two units' last
// members, last first: the first visit of the second unit begins at its end.
std::vector<size_t> alternating_tails()
{
    std::vector<size_t> tails;
    for (size_t i = 0; i < 8; ++i) {
        tails.push_back(7 - i);
        tails.push_back(15 - i);
    }
    return tails;
}

}  // namespace

// A chain that falls behind the committer (here held, whatever the
// scheduling, once it has recorded three fetches while the committer does
// not wait for it): where the walk only skips history to reach a member
// deep in the unit, the committer takes what the chain has ready and then
// decodes the rest itself rather than wait for it; where it writes the
// blocks out, it waits for the chain and takes every block.  The bytes are
// the serial walk's either way.
TEST(EngineThreads, TheCommitterOutrunsAChainOnlyThroughHistoryItSkips)
{
    const size_t held_after = 3;
    struct Case {
        const char *name;
        std::vector<size_t> order;
        uint64_t outrun;
    };
    const std::vector<size_t> tails = alternating_tails();
    const Case cases[] = {{"in order", {}, 0}, {"alternating tails", tails, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const oxuw::ArchiveResult archive = two_text_units(c.order);
        ASSERT_EQ(archive.units.size(), 2u);
        ASSERT_GT(lz_blocks(archive, true), held_after + 2);
        const Walk serial = walk(archive.bytes, 1);
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            oxu::EngineTuning tuning;
            tuning.settle_before_restart = true;
            tuning.chain_fetches_ahead = held_after;
            const Walk w = walk(archive.bytes, threads, tuning);
            ASSERT_TRUE(w.engine);
            EXPECT_TRUE(w.members == serial.members);
            EXPECT_EQ(w.counters.chains_followed, 1u);
            EXPECT_EQ(w.counters.chains_outrun, c.outrun);
            EXPECT_EQ(w.counters.blocks_taken, c.outrun ? held_after : lz_blocks(archive, true));
            EXPECT_EQ(w.counters.chains_abandoned, 0u);
            EXPECT_EQ(w.counters.stood_aside, 0u);
        }
    }
}

// A unit that the walk first meets deep inside (its first coming member
// begins deep_member bytes or more into it) gets no chain: the committer
// skips its history itself.  With nothing else for them the workers never
// start.  A unit met at its start, or not deep enough, keeps its chain,
// and starts the one worker it needs.
TEST(EngineThreads, AUnitFirstMetDeepInsideIsLeftToTheCommitter)
{
    const std::vector<size_t> tails = alternating_tails();
    struct Case {
        const char *name;
        std::vector<size_t> order;
        uint32_t deep_member;
        uint64_t planned;
    };
    const Case cases[] = {
        {"in order", {}, 16384, 1},
        {"alternating tails", tails, 16384, 0},
        {"alternating tails, not deep enough", tails, 1u << 20, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const oxuw::ArchiveResult archive = two_text_units(c.order);
        ASSERT_EQ(archive.units.size(), 2u);
        const Walk serial = walk(archive.bytes, 1);
        oxu::EngineTuning tuning = deterministic();
        tuning.deep_member = c.deep_member;
        const Walk w = walk(archive.bytes, 8, tuning);
        ASSERT_TRUE(w.engine);
        EXPECT_TRUE(w.members == serial.members);
        EXPECT_EQ(w.counters.chains_planned, c.planned);
        EXPECT_EQ(w.counters.workers_started, c.planned);
        EXPECT_EQ(w.counters.blocks_taken, c.planned ? lz_blocks(archive, true) : 0u);
    }
}

// A chain decodes no further than the run of members it was planned for
// reaches: where the directory alternates between the heads of two units,
// the second unit's chain stops after the blocks that can hold its first
// member (its bytes, behind a member header that may skip up to 64 KiB),
// instead of decoding the long member behind, which the walk reaches only
// by a restart.  When all of that lies in the unit's first block, the unit
// gets no chain and no worker starts.  Read in order, the run is the whole
// unit and the chain decodes all of it.  The workers run as far as they
// can before each restart, so the figures do not depend on scheduling.
TEST(EngineThreads, AChainDecodesNoFurtherThanItsRunReaches)
{
    Rng rng(5);
    std::vector<oxuw::MemberSpec> members;
    const size_t heads = 4;
    for (int u = 0; u < 2; ++u) {
        for (size_t i = 0; i < heads; ++i) {
            oxuw::MemberSpec m;
            m.name = "h" + std::to_string(u) + "_" + std::to_string(i);
            m.data = text_like(rng, 1000 + pick(rng, 2000));
            members.push_back(std::move(m));
        }
        oxuw::MemberSpec tail;
        tail.name = "tail" + std::to_string(u);
        tail.data = text_like(rng, 200000);
        members.push_back(std::move(tail));
    }
    std::vector<size_t> alternating;
    for (size_t i = 0; i < heads; ++i) {
        alternating.push_back(i);
        alternating.push_back(heads + 1 + i);
    }
    alternating.push_back(heads);
    alternating.push_back(2 * heads + 1);
    struct Case {
        const char *name;
        std::vector<size_t> order;
        uint32_t block_size;
        bool chain;
    };
    const Case cases[] = {
        {"in order", {}, 8192, true},
        {"alternating heads", alternating, 8192, true},
        {"in order, large blocks", {}, 100000, true},
        {"alternating heads within the first block", alternating, 100000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        oxuw::WritePlan plan;
        plan.block_size = c.block_size;
        plan.members_per_unit = heads + 1;
        plan.entry_order = c.order;
        const oxuw::ArchiveResult archive = oxuw::write_archive(members, plan);
        ASSERT_EQ(archive.units.size(), 2u);
        // The blocks of the second unit that the walk needs from its first
        // visit on: all of them in order, else those that begin before the
        // end of its first member's bytes at the furthest.
        const uint64_t run_end = c.order.empty() ? UINT64_MAX : 11 + 0xFFFF + members[heads + 1].data.size();
        size_t needed = 0;
        for (const oxuw::BlockInfo &b : archive.blocks)
            needed += c.chain && b.unit == 1 && b.stream_offset < run_end;
        if (c.order.empty())
            ASSERT_EQ(needed, lz_blocks(archive, true));
        else
            ASSERT_LT(needed + 2, lz_blocks(archive, true));  // the tail is blocks more
        const Walk serial = walk(archive.bytes, 1);
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            oxu::EngineTuning tuning;
            tuning.settle_before_restart = true;
            const Walk w = walk(archive.bytes, threads, tuning);
            ASSERT_TRUE(w.engine);
            EXPECT_TRUE(w.members == serial.members);
            EXPECT_EQ(w.counters.chains_planned, c.chain ? 1u : 0u);
            EXPECT_EQ(w.counters.chain_fetches, needed);
            EXPECT_EQ(w.counters.workers_started, c.chain ? 1u : 0u);
            EXPECT_EQ(w.counters.stood_aside, 0u);
        }
    }
}

// A directory that goes back to units already begun (reverse order,
// alternating units) plans each unit at most once, further into the file
// each time: the committer restarts the units it comes back to itself.
TEST(EngineThreads, UnitsTheDirectoryComesBackToAreLeftToTheCommitter)
{
    const size_t members = 16;
    std::vector<size_t> reverse, alternating;
    for (size_t i = members; i-- > 0;)
        reverse.push_back(i);
    for (size_t i = 0; i < members / 2; ++i) {
        alternating.push_back(i);
        alternating.push_back(members - 1 - i);
    }
    const std::pair<const char *, std::vector<size_t>> orders[] = {{"reverse", reverse},
                                                                   {"alternating", alternating}};
    for (const auto &[label, order] : orders) {
        SCOPED_TRACE(label);
        const oxuw::ArchiveResult archive = multi_unit_archive(order);
        const Walk serial = walk(archive.bytes, 1);
        for (unsigned threads : {2u, 8u}) {
            const Walk w = walk(archive.bytes, threads, deterministic());
            EXPECT_TRUE(w.members == serial.members) << threads;
            EXPECT_LE(w.counters.chains_planned, archive.units.size()) << threads;
        }
    }
    // The library's own walk in reverse order: the same.
    const oxuw::ArchiveResult archive = multi_unit_archive();
    EXPECT_TRUE(walk(archive.bytes, 8, deterministic(), true).members ==
                walk(archive.bytes, 1, {}, true).members);
}

// A failure inside the engine makes it stand aside (or end the job that
// met it); the walk's result is the serial one in every case.
TEST(EngineThreads, InjectedFailuresLeaveTheSerialResult)
{
    struct Case {
        const char *name;
        oxu::EnginePoint point;
        int first;   // the first call that fails (1-based)
        bool every;  // every call from `first` on fails
        bool started;
    };
    const Case cases[] = {
        {"no thread starts", oxu::EnginePoint::thread_start, 1, true, false},
        {"the third thread does not start", oxu::EnginePoint::thread_start, 3, false, false},
        {"the first record", oxu::EnginePoint::record, 1, false, true},
        {"a later record", oxu::EnginePoint::record, 6, false, true},
        {"every record", oxu::EnginePoint::record, 1, true, true},
    };
    const oxuw::ArchiveResult archive = multi_unit_archive();
    const Walk serial = walk(archive.bytes, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<std::atomic<int>>(0);
        oxu::EngineTuning tuning = deterministic();
        tuning.fail = [calls, c](oxu::EnginePoint point) {
            if (point != c.point)
                return false;
            const int n = ++*calls;
            return c.every ? n >= c.first : n == c.first;
        };
        const Walk w = walk(archive.bytes, 8, tuning);
        EXPECT_EQ(w.engine, c.started);
        EXPECT_TRUE(w.members == serial.members);
        EXPECT_GT(calls->load(), 0);
        if (c.started) {
            EXPECT_LT(w.counters.blocks_taken, lz_blocks(archive));
        }
    }
}
