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
//  - units: a directory scout (a reader of its own, read on the committer's
//    thread a few units ahead) starts a chain job for each compression unit
//    that the coming members lie in; the first ones start with the engine.
//    A chain job restarts the unit on its own decoder exactly as the
//    committer will and fetches its blocks one after another, recording for
//    each block the state it began from and the bytes its decoder wrote.
//    Chains whose first block is not LZ stop at once: those units are
//    better served block by block;
//  - block-sorted blocks of the unit the committer decodes itself and of
//    the units planned after it: a header scout follows the units' chains
//    of block headers ahead of the committer and has each block-sorted
//    payload decoded on its own (it needs no history), keyed by the
//    position of its header.  With a single worker the committer decodes
//    every other one of those blocks itself.
//
// Threads: the committer's own and threads - 1 workers.
//
// Memory: decoded bytes waiting for the committer are held within a budget
// of budget_per_worker per worker; a job waits while the budget is spent,
// except the chain of the unit the committer is in, which may always hold
// a few blocks, so that a huge member streams through.  With the largest
// blocks the format allows a worker needs about 4 MiB besides (a block-
// sorting link vector), up to one emptied payload buffer per worker (and
// two more) is kept for reuse, at most 1 MiB each, and the committer needs
// what the serial walk needs, so the whole stays within 10 MiB per thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decode/bitreader.h"
#include "decode/framing.h"
#include "decode/mmfilter.h"
#include "io/input.h"
#include "oxu/reader.h"
#include "decode/block_hook.h"

namespace oxu {

// The number of threads a setting stands for: 0 means every CPU that the
// process may run on.
unsigned effective_threads(unsigned setting);

class ParallelEngine : private BlockHook {
public:
    // Decodes ahead for `committer` on threads - 1 worker threads (threads >= 2),
    // reading the directory ahead with `scout` (a reader over the same
    // input, not yet used).  Throws std::system_error when no thread can be
    // started.
    ParallelEngine(UnitDecoder &committer, std::shared_ptr<const Input> input,
                   const ArchiveGeometry &geometry, std::unique_ptr<Reader> scout, unsigned threads);
    ~ParallelEngine() override;
    ParallelEngine(const ParallelEngine &) = delete;
    ParallelEngine &operator=(const ParallelEngine &) = delete;

    // Bytes of decoded data a worker's share of the budget allows.
    static constexpr size_t budget_per_worker = size_t{5} << 20;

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

    void follow_unit(UnitDecoder &unit, uint32_t first_header);
    void take_fetch(UnitDecoder &unit, int64_t header_pos);
    bool put_payload(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                     int &result);
    void stand_aside();

    void worker_loop();
    void submit(const std::shared_ptr<Job> &job);
    void run_chain(ChainJob &chain);
    void run_sorted(SortedJob &job);
    void cancel(Job &job);  // with mutex_ held
    void detach_chain();     // with mutex_ held
    void plan_units();
    void scout_headers(int64_t from);
    void keep_sorted_jobs(uint32_t first_header);  // with mutex_ held
    bool budget_allows(size_t bytes) const;  // with mutex_ held
    // Payload buffers given back by the committer are kept for the next
    // payloads, so that the workers do not map fresh pages for each block.
    std::vector<uint8_t> take_spare();
    void give_back(std::vector<uint8_t> &&bytes);
    void keep_spare(std::vector<uint8_t> &&bytes);  // with mutex_ held

    friend class ChainRecorder;

    UnitDecoder &committer_;
    std::shared_ptr<const Input> input_;
    const ArchiveGeometry geometry_;
    std::unique_ptr<Reader> scout_;
    const unsigned workers_count_;
    const size_t budget_;

    std::mutex mutex_;
    std::condition_variable work_ready_;  // a job was queued, or stop
    std::condition_variable changed_;     // a result arrived, budget freed, a job ended
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;
    size_t held_bytes_ = 0;               // decoded bytes held for the committer
    unsigned busy_workers_ = 0;           // workers running a job (the others are idle or starting)
    std::vector<std::vector<uint8_t>> spare_;  // emptied payload buffers, at most workers + 2

    // Directory scout (committer's thread only).
    bool scout_done_ = false;
    uint32_t last_planned_ = 0xFFFFFFFFu;
    std::deque<std::shared_ptr<ChainJob>> planned_;

    // The committer's unit.
    std::shared_ptr<ChainJob> chain_;       // the chain the committer follows, or none
    std::shared_ptr<ChainBlock> pending_;   // its record of the fetch in progress
    std::map<int64_t, std::shared_ptr<SortedJob>> sorted_;  // by block header position
    int64_t scouted_to_ = -1;               // next header the header scout looks at; -1: none
    bool scout_ended_ = true;               // the header scout met the end of scouted_unit_
    uint32_t scouted_unit_ = 0xFFFFFFFFu;   // first block header of the unit it is in
    size_t scout_next_unit_ = 0;            // index in planned_ of the unit it goes on to
    size_t scouted_sorted_ = 0;             // block-sorted blocks it met in scouted_unit_

    bool disabled_ = false;                 // the engine stood aside (committer's thread)
    std::vector<std::thread> workers_;
};

}  // namespace oxu
