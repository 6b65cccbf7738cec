// SPDX-License-Identifier: MIT
// Decoding on several threads behind the serial walk.
//
// The reader object that the client uses (the committer) keeps doing the
// exact serial walk: the same directory reads, the same block fetches, the
// same history moves, on the same state, on the client's thread.  Worker
// threads only decode ahead, each on decoder objects of its own over the
// same input; the committer puts a precomputed payload in the place of a
// decoder call only when it is, byte for byte, what that call would have
// produced from the committer's state (see engine.cpp for the conditions and
// how each is checked).  Anything else, the committer decodes itself.
//
// What runs ahead:
//  - units: a directory scout (the UnitPlanner: a directory cursor of its
//    own, read on the committer's thread a few units ahead) starts a chain
//    job for each compression unit that the coming members lie in, each
//    unit further into the file than the ones before, except the first
//    unit, which the committer decodes itself meanwhile (a chain beside it
//    would only make the committer wait and copy), and a unit whose first
//    coming member lies deep in it (EngineTuning::deep_member): the blocks
//    before that member are history that the committer only skips, which
//    it decodes about as fast as it would copy a worker's, and a chain
//    holds only the first few megabytes of them.  The chains of the
//    units after the first start with the engine.  A unit that the
//    directory comes back to (members out of order, alternating units)
//    gets no second chain: the committer restarts it itself, as the serial
//    walk does, so that such archives cost no more than on one thread.
//    For the same reason a chain decodes no further than the run of
//    members it was planned for (the members of its unit that follow one
//    another in the directory) reaches: past it the walk leaves the unit
//    and comes back only by a restart, and a chain running on to its
//    budget would decode megabytes that nobody takes.  A run that ends in
//    the first block of a unit that goes on past it gets no chain at all:
//    the committer decodes that one block as fast as a worker would, and
//    is spared a thread start and a decoder's memory for it (a directory
//    alternating between the heads of units).
//    A chain job restarts the unit on its own decoder exactly as the
//    committer will and fetches its blocks one after another, recording for
//    each block the state it began from and the bytes its decoder wrote.
//    Chains whose first block is not LZ stop at once: those units are
//    better served block by block.  Through history before the member the
//    committer follows a chain only while it has blocks ready, and then
//    goes on alone; blocks it writes out it waits for;
//  - block-sorted blocks of the unit the committer decodes itself and of
//    the units planned after it: a header scout follows the units' chains
//    of block headers ahead of the committer and has each block-sorted
//    payload decoded on its own (it needs no history), keyed by the
//    position of its header.  With a single worker the committer decodes
//    every other one of those blocks itself.
//
// Threads: the committer's own and threads - 1 workers, a ThreadPool
// (pool.h) that runs the two kinds of job; the policies above decide what
// is queued.  The payload region is made at the first job, and each job
// starts a worker until all have started, so that an archive with nothing
// for them (a single LZ unit) costs no thread at all, and one with a
// single job (one short run in a second unit) a single thread.  When a
// thread cannot be started the engine is not made (or, when the first job
// comes later, stands aside); when the engine's own memory runs short it
// stands aside for the rest of the run; when the committer's block buffer
// cannot be had, the workers are stopped and their memory given back before
// the committer tries again.
// In every case the committer goes on as the serial walk, with its result.
// counters() tells what the engine took and when it stood aside.
//
// Memory: decoded bytes waiting for the committer are held within a budget
// of budget_per_worker per worker; a job waits while the budget is spent,
// except the chain of the unit the committer is in, which may always hold
// a few blocks, so that a huge member streams through.  With the largest
// blocks the format allows a worker needs about 4 MiB besides (a block-
// sorting link vector) and one block in the making; payloads live in one
// region of that size (arena.h: the budget, the followed chain's window
// and 1 MiB per worker), reused block after block.  A chain's decoder
// buffer and tables (at most 1.5 MiB) go on to the next chain a worker
// runs rather than back to the system, at most one kept per worker, and
// one is let go while a worker decodes a block-sorted block instead.  The
// committer needs what the serial walk needs, so the whole stays within
// 10 MiB per thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "decode/bitreader.h"
#include "decode/framing.h"
#include "decode/mmfilter.h"
#include "decode/block_hook.h"
#include "io/input.h"
#include "parallel/arena.h"
#include "parallel/pool.h"

namespace oxu {

// The number of threads a setting stands for: 0 means every CPU that the
// process may run on.
unsigned effective_threads(unsigned setting);

// A coming member as the engine plans for it: the first block header of
// its unit, where its member header lies in the unit's decoded stream and
// how many bytes it holds.
struct PlannedMember {
    uint32_t first_header = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Where the engine learns which units the coming members lie in: one call
// per member, in directory order (members with no data left out); false at
// the end of the directory or when it cannot be read.  Called on the
// committer's thread.
class UnitPlanner {
public:
    virtual ~UnitPlanner() = default;
    virtual bool next_unit(PlannedMember &member) = 0;
};

// What the engine did, for tests and diagnostics (read with counters()).
struct EngineCounters {
    uint64_t chains_planned = 0;    // chain jobs started for units ahead
    uint64_t chains_followed = 0;   // chains the committer took blocks from
    uint64_t chains_abandoned = 0;  // followed chains left because the walk went its own way
    uint64_t chains_outrun = 0;     // followed chains left because the committer, decoding
                                    // history that it only skips, would have waited for them
    uint64_t chain_fetches = 0;     // block fetches the chains made, taken or not
    uint64_t blocks_taken = 0;      // LZ payloads taken from chains
    uint64_t sorted_taken = 0;      // block-sorted payloads taken from workers
    uint64_t stood_aside = 0;       // 1 once the engine stood aside for the rest of the run
    uint64_t workers_started = 0;   // worker threads started: one per job, at most threads - 1
};

// Where a failure may be injected (tests): each thread start, and each
// record of the engine's own that needs memory.
enum class EnginePoint { thread_start, record };

// Settings that tests use; a default EngineTuning is the engine as it runs
// for every client.
struct EngineTuning {
    // The committer waits for every job it could take a result from rather
    // than decode the block itself when the workers are busy, so that what
    // the engine takes does not depend on scheduling.
    bool wait_for_workers = false;
    // At each restart the committer first waits until the workers can go
    // no further (every job ended, waiting for room in the budget, or
    // queued with every worker busy) and then decides as it always does:
    // the default policy, with the workers as far ahead as they can be, so
    // that what it takes does not depend on scheduling either.
    bool settle_before_restart = false;
    // A unit whose first coming member begins this many bytes or more into
    // its decoded stream gets no chain: the committer would take at most
    // what the chain holds ready and skip the rest itself (see engine.h's
    // head).
    uint32_t deep_member = uint32_t{5} << 20;
    // A chain records at most this many fetches while the committer does
    // not wait for it (0: no limit), so that a test knows where a chain
    // falls behind the committer whatever the scheduling.
    size_t chain_fetches_ahead = 0;
    // Called at each EnginePoint (from any thread); true makes that thread
    // start or allocation fail as if the system had refused it.
    std::function<bool(EnginePoint)> fail;
};

class ParallelEngine : private BlockHook {
public:
    // Decodes ahead for `committer` on threads - 1 worker threads (threads >= 2),
    // learning the coming units from `planner`.  Throws (std::system_error,
    // std::bad_alloc) when a thread cannot be started: the reader then
    // decodes on its own.
    ParallelEngine(UnitDecoder &committer, std::shared_ptr<const Input> input,
                   const ArchiveGeometry &geometry, std::unique_ptr<UnitPlanner> planner,
                   unsigned threads, EngineTuning tuning = {});
    ~ParallelEngine() override;
    ParallelEngine(const ParallelEngine &) = delete;
    ParallelEngine &operator=(const ParallelEngine &) = delete;

    // Bytes of decoded data a worker's share of the budget allows.
    static constexpr size_t budget_per_worker = size_t{5} << 20;

    EngineCounters counters() const;

    struct Job;
    struct ChainBlock;
    struct ChainJob;
    struct SortedJob;

private:
    // BlockHook, on the committer's decoder.
    void unit_restarted(UnitDecoder &unit, uint32_t first_header) override;
    void fetch_begins(UnitDecoder &unit, int64_t header_pos) override;
    bool supply(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                int &result) override;
    void decoded(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                 int result) override;
    bool memory_short(UnitDecoder &unit) override;

    void follow_unit(UnitDecoder &unit, uint32_t first_header);
    void take_fetch(UnitDecoder &unit, int64_t header_pos);
    bool put_payload(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                     int &result);
    void start_workers();
    void stand_aside();
    void stop_workers();
    void may_fail(EnginePoint point) const;  // throws what the system would

    void run_job(const std::shared_ptr<Job> &job);   // on a worker
    void submit(const std::shared_ptr<Job> &job);  // with mutex_ held
    void run_chain(ChainJob &chain);
    void run_sorted(SortedJob &job);
    void cancel(Job &job);  // with mutex_ held
    void settle(std::unique_lock<std::mutex> &lock);  // see EngineTuning::settle_before_restart
    void detach_chain();     // with mutex_ held
    void plan_units();
    void close_run();
    void plan_chain();
    uint32_t first_block_ahead(uint32_t first_header) const;
    void scout_headers(int64_t from);
    void keep_sorted_jobs(uint32_t first_header);  // with mutex_ held
    bool budget_allows(size_t bytes) const;  // with mutex_ held

    class ChainRecorder;

    UnitDecoder &committer_;
    std::shared_ptr<const Input> input_;
    const ArchiveGeometry geometry_;
    std::unique_ptr<UnitPlanner> planner_;
    const EngineTuning tuning_;
    const unsigned workers_count_;
    const size_t budget_;
    // Where payloads live (declared before everything that holds one);
    // none once the engine gave its memory back.
    std::unique_ptr<PayloadArena> arena_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;     // a result arrived, budget freed, a job ended
    bool stopping_ = false;
    size_t held_bytes_ = 0;               // decoded bytes held for the committer
    EngineCounters counters_;
    bool committer_waits_ = false;        // the committer waits for the chain it follows
    unsigned busy_workers_ = 0;           // workers running a job (the others are idle or starting)
    unsigned waiting_workers_ = 0;        // of those, chains waiting for room in the budget
    size_t queued_jobs_ = 0;              // jobs submitted and neither started nor cancelled
    // Decoder memory of chains that ended, for the next chain on a worker
    // (at most one per worker; see run_chain).
    std::vector<DecoderMemory> spare_memory_;

    // Directory scout (committer's thread only).
    bool scout_done_ = false;
    int64_t last_planned_ = -1;           // the furthest unit planned so far
    bool first_unit_seen_ = false;        // the first unit (the committer's own, no chain) was met
    std::deque<std::shared_ptr<ChainJob>> planned_;
    // A member read from the directory whose unit waits for a place among
    // the planned ones.
    PlannedMember held_;
    bool holding_ = false;
    // The run the scout is in: the members of the last unit planned that
    // follow one another in the directory, each further into the unit.
    // The walk leaves the unit where the run ends, and comes back to it
    // only by a restart, so the unit's chain decodes no further than the
    // run's members reach (see run_chain).
    struct Run {
        bool open = false;
        uint32_t unit = 0;           // its first block header
        uint32_t last_offset = 0;    // the offset of its last member so far
        uint64_t end = 0;            // where the bytes of its members end, at the furthest
        std::shared_ptr<ChainJob> chain;  // the unit's chain, when it has one
        // The unit begins with an LZ block of this many bytes and goes on
        // past it: its chain waits until the run reaches past that block.
        uint32_t first_block = 0;
        bool deferred = false;       // a chain is due once the run reaches past first_block
    };
    Run run_;

    // The committer's unit.
    std::shared_ptr<ChainJob> chain_;       // the chain the committer follows, or none
    std::shared_ptr<ChainBlock> pending_;   // its record of the fetch in progress
    std::map<int64_t, std::shared_ptr<SortedJob>> sorted_;  // by block header position
    int64_t scouted_to_ = -1;               // next header the header scout looks at; -1: none
    bool scout_ended_ = true;               // the header scout met the end of scouted_unit_
    uint32_t scouted_unit_ = 0xFFFFFFFFu;   // first block header of the unit it is in
    size_t scout_next_unit_ = 0;            // index in planned_ of the unit it goes on to
    size_t scouted_sorted_ = 0;             // block-sorted blocks it met in scouted_unit_
    int64_t furthest_unit_ = -1;            // the furthest unit the committer has restarted

    bool disabled_ = false;                 // the engine stood aside (committer's thread)
    bool workers_started_ = false;          // start_workers ran (the pool may be gone since)
    std::unique_ptr<ThreadPool> pool_;      // the workers, or none once stopped
};

}  // namespace oxu
