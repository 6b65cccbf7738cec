// SPDX-License-Identifier: MIT
// Decoder memory.  Memory that cannot be had (a unit's block buffer, its
// growth, the buffer of a checkpoint to resume from, a block-sorted block's
// link vector) gives the out-of-memory result exactly where the walk needs
// it, or, for a checkpoint, a plain restart with the same bytes.  With the
// engine, a committer's block buffer that cannot be had makes the engine
// give its memory back and stand aside, and the walk's result is the serial
// one.  And decoder memory handed from one chain's decoder to the next
// leaves each fetch exactly as a fresh decoder's: the same state and every
// byte of the buffer the same.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine_start.h"
#include "archive/header.h"
#include "archive/reader_core.h"
#include "common/errors.h"
#include "decode/framing.h"
#include "oxuw/archive_writer.h"
#include "support/decoder_fixture.h"
#include "support/engine_walk.h"
#include "support/random_archive.h"

using namespace testsupport;

namespace {

// Refuses the `first`-th allocation for `use` (1-based), or every one from
// it on; counts the refusals.
struct Refusal {
    oxu::MemoryUse use = oxu::MemoryUse::block_buffer;
    int first = 0;  // 0: refuse nothing
    bool every = false;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> refused = std::make_shared<std::atomic<int>>(0);

    oxu::AllocationGate gate() const
    {
        Refusal r = *this;
        return [r](oxu::MemoryUse use, size_t) {
            if (r.first == 0 || use != r.use)
                return true;
            const int n = ++*r.calls;
            const bool refuse = r.every ? n >= r.first : n == r.first;
            *r.refused += refuse;
            return !refuse;
        };
    }
};

struct Walk {
    std::vector<std::string> members;  // name, result, CRC, run-out flag, bytes
    std::vector<int> codes;            // each member's result
    std::string reason;                // the reason of the first failure, if any
    uint64_t resumed = 0;
    bool engine = false;
    oxu::EngineCounters counters;
};

int result_of(const std::string &line)
{
    const size_t space = line.find(' ');
    return std::stoi(line.substr(space + 1));
}

// Reads the directory and extracts every member in directory order, or
// (`reverse`) all entries first and then the members last to first; the
// reader's own decoder asks `refusal` before it allocates.
Walk walk(const std::vector<uint8_t> &archive, unsigned threads, const Refusal &refusal,
          bool reverse = false)
{
    Walk w;
    auto input = oxu::Input::from_memory(archive.data(), archive.size());
    oxu::ReaderCore core(input, oxu::ReaderOptions{});
    core.unit.allocation_gate = refusal.gate();
    if (oxu::open_archive(core) <= 0) {
        ADD_FAILURE() << "archive does not open";
        return w;
    }
    oxu::EngineTuning tuning;
    tuning.wait_for_workers = true;
    const auto engine = walk_members(core, input, threads, tuning, reverse, [&](const oxu::Entry &entry) {
        w.members.push_back(decode_member_line(core, entry));
        w.codes.push_back(result_of(w.members.back()));
        if (w.codes.back() < 0 && w.reason.empty())
            w.reason = core.unit.bits.faults.reason();
    });
    w.engine = engine != nullptr;
    w.resumed = core.unit.resumed;
    if (engine)
        w.counters = engine->counters();
    return w;
}

oxuw::ArchiveResult archive_of(oxuw::BlockPolicy policy, uint32_t block_size, uint64_t unit_bytes,
                               int members_count = 12)
{
    Rng rng(7);
    std::vector<oxuw::MemberSpec> members;
    for (int i = 0; i < members_count; ++i) {
        oxuw::MemberSpec m;
        m.name = "m" + std::to_string(i);
        m.data = text_like(rng, 20000 + pick(rng, 20000));
        members.push_back(std::move(m));
    }
    oxuw::WritePlan plan;
    plan.policy = policy;
    plan.block_size = block_size;
    plan.unit_bytes = unit_bytes;
    return oxuw::write_archive(members, plan);
}

}  // namespace

// Each allocation refused once, on one thread: the member that needs it
// ends with the out-of-memory result and its reason, the members before it
// are what they are without the refusal.
TEST(DecoderMemory, RefusedAllocationIsTheOutOfMemoryResult)
{
    struct Case {
        const char *name;
        oxuw::BlockPolicy policy;
        oxu::MemoryUse use;
        const char *reason;
    };
    const Case cases[] = {
        {"a unit's first block buffer", oxuw::BlockPolicy::lz, oxu::MemoryUse::block_buffer,
         "no memory for a block buffer of "},
        {"the block buffer grown for history", oxuw::BlockPolicy::lz, oxu::MemoryUse::buffer_growth,
         "no memory for a block buffer of "},
        {"a block-sorted block's links", oxuw::BlockPolicy::bwt, oxu::MemoryUse::links,
         "no memory for the "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const oxuw::ArchiveResult archive = archive_of(c.policy, 8192, 60000);
        const Walk plain = walk(archive.bytes, 1, Refusal{});
        for (int code : plain.codes)
            ASSERT_EQ(code, 0);
        for (int first : {1, 3}) {
            Refusal refusal;
            refusal.use = c.use;
            refusal.first = first;
            const Walk w = walk(archive.bytes, 1, refusal);
            ASSERT_EQ(*refusal.refused, 1) << first;
            size_t failed = 0;
            while (failed < w.codes.size() && w.codes[failed] == 0)
                ++failed;
            ASSERT_LT(failed, w.codes.size()) << first;
            EXPECT_EQ(w.codes[failed], oxu::err::no_memory);
            EXPECT_EQ(w.reason.rfind(c.reason, 0), 0u) << w.reason;
            for (size_t i = 0; i < failed; ++i)
                EXPECT_TRUE(w.members[i] == plain.members[i]) << i;
        }
    }
}

// A restart that cannot have the buffer of its checkpoint decodes the unit
// from its first block instead: the same bytes.
TEST(DecoderMemory, RefusedCheckpointBufferRestartsTheUnit)
{
    const oxuw::ArchiveResult archive = archive_of(oxuw::BlockPolicy::lz, 16384, 2000000, 40);
    const Walk resumed = walk(archive.bytes, 1, Refusal{}, true);
    EXPECT_GT(resumed.resumed, 0u);
    Refusal refusal;
    refusal.use = oxu::MemoryUse::resumed_buffer;
    refusal.first = 1;
    refusal.every = true;
    const Walk w = walk(archive.bytes, 1, refusal, true);
    // (A restart whose buffer already has the checkpoint's size needs no
    // new one and still resumes.)
    EXPECT_GT(*refusal.refused, 0);
    EXPECT_LT(w.resumed, resumed.resumed);
    EXPECT_TRUE(w.members == resumed.members);
}

// The committer's block buffer refused once, first or grown: the engine
// gives its memory back and stands aside, the decoder tries again, and the
// walk is the serial one without a refusal.
TEST(DecoderMemory, RefusedCommitterBufferMakesTheEngineStandAside)
{
    const oxuw::ArchiveResult archive = archive_of(oxuw::BlockPolicy::lz, 8192, 60000);
    const Walk serial = walk(archive.bytes, 1, Refusal{});
    for (oxu::MemoryUse use : {oxu::MemoryUse::block_buffer, oxu::MemoryUse::buffer_growth}) {
        for (int first : {1, 4}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(use)) + " " + std::to_string(first));
            Refusal refusal;
            refusal.use = use;
            refusal.first = first;
            const Walk w = walk(archive.bytes, 8, refusal);
            ASSERT_TRUE(w.engine);
            EXPECT_EQ(*refusal.refused, 1);
            EXPECT_EQ(w.counters.stood_aside, 1u);
            EXPECT_TRUE(w.members == serial.members);
        }
    }
}

// A decoder that takes over the memory of one that decoded other units
// (larger blocks, so that the kept memory is dirty and large enough; or
// smaller, so that it grows) fetches every block of a unit exactly as a
// fresh decoder: the same state and the same bytes in the whole buffer.
TEST(DecoderMemory, HandedOnMemoryFetchesAsAFreshDecoder)
{
    Rng rng(3);
    std::vector<oxuw::MemberSpec> members;
    for (int i = 0; i < 2; ++i) {
        oxuw::MemberSpec m;
        m.name = "m" + std::to_string(i);
        m.data = i == 0 ? repetitive(rng, 300000) : text_like(rng, 300000);
        members.push_back(std::move(m));
    }
    struct Case {
        const char *name;
        uint32_t before_block, block;
    };
    const Case cases[] = {
        {"memory from larger blocks", 200000, 20000},
        {"memory from smaller blocks", 10000, 90000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Unit 0 written with the first block size, unit 1 with the second:
        // two archives, the same members, read through one stream each.
        oxuw::WritePlan plan;
        plan.members_per_unit = 1;
        plan.block_size = c.before_block;
        const oxuw::ArchiveResult before = oxuw::write_archive(members, plan);
        plan.block_size = c.block;
        const oxuw::ArchiveResult after = oxuw::write_archive(members, plan);
        ASSERT_EQ(after.units.size(), 2u);

        struct Decoder {
            explicit Decoder(const std::vector<uint8_t> &bytes)
                : stream(oxu::Input::from_memory(bytes.data(), bytes.size())),
                  bits(stream, faults),
                  unit(stream, bits, regions, geometry)
            {
                geometry.archsize = static_cast<int64_t>(bytes.size());
            }
            oxu::ArchiveStream stream;
            oxu::FaultRecorder faults;
            oxu::BitReader bits;
            oxu::RegionList regions;
            oxu::ArchiveGeometry geometry;
            oxu::UnitDecoder unit;
        };
        auto first_header = [](const oxuw::ArchiveResult &a, size_t u) {
            return static_cast<uint32_t>(a.units[u].fpos) + oxu::unit_header_skip;
        };
        // Fetches every block of the unit, noting state and buffer after each.
        auto fetches = [&](oxu::UnitDecoder &unit, uint32_t header) {
            std::vector<std::string> seen;
            unit.restart_unit(header);
            for (int n = 0; n < 100; ++n) {
                const int got = unit.fetch_block();
                const oxu::UnitState &s = unit.state();
                std::string line = std::to_string(got) + " " + std::to_string(s.exmemory) + " " +
                                   std::to_string(s.blockstart) + " " + std::to_string(s.blocksize);
                if (unit.buffer())
                    line.append(reinterpret_cast<const char *>(unit.buffer()), s.exmemory + 1);
                seen.push_back(std::move(line));
                if (got != 0 || s.exlast)
                    break;
            }
            return seen;
        };
        Decoder fresh(after.bytes);
        const std::vector<std::string> expected = fetches(fresh.unit, first_header(after, 1));

        Decoder earlier(before.bytes);
        for (size_t u = 0; u < before.units.size(); ++u)
            fetches(earlier.unit, first_header(before, u));
        Decoder handed(after.bytes);
        handed.unit.adopt_memory(earlier.unit.give_memory());
        EXPECT_TRUE(fetches(handed.unit, first_header(after, 1)) == expected);
        // And handed on once more, after a unit of its own.
        Decoder again(after.bytes);
        again.unit.adopt_memory(handed.unit.give_memory());
        EXPECT_TRUE(fetches(again.unit, first_header(after, 1)) == expected);
    }
}
