// SPDX-License-Identifier: MIT
// Decoding on several threads behind the serial walk (see engine.h).
//
// Why a precomputed payload is exactly what the committer's own decoder
// call would produce.  A block fetch is a function of: the bytes of the
// file; the value FetchStart (framing.h: header position, the unit
// decoder's whole UnitState, whether a buffer exists, the region list); the
// content of the block buffer; and what the bit reader feeds.  The walk's
// order of reads reaches a fetch through exactly three of these, and each is
// handled:
//
//  1. The region list.  An LZ directory block read between two blocks of a
//     unit appends its region entries to the one list, and the next history
//     move of the unit re-filters bytes by them.  A chain job records the
//     FetchStart of each fetch; the committer compares it with its own, one
//     comparison of values, before it takes the fetch's payload.  Any
//     difference, and the committer stops following that chain and decodes
//     the rest of the unit itself.
//  2. The content of the block buffer.  Bytes the LZ decoder reads are the
//     history and the block's own output, except that a match of distance 0
//     keeps what the buffer held; a short LZ block also re-filters bytes
//     past its end.  The chain job's buffer is the committer's, byte for
//     byte: both begin empty at the unit's restart and go through the same
//     operations (by induction over the fetches whose starting states were
//     compared equal), and the committer copies every byte the decoder call
//     wrote or changed (LZ: the block's nominal length, with the region
//     restoring; block-sorting: the block and its spare byte), while it does
//     the history moves, growths and zeroing itself.  Block-sorted payloads
//     read nothing of the buffer (every position is written before the
//     inverse transform reads it), so they are decoded on their own.
//  3. What the bit reader feeds past the end of the file.  It feeds the
//     bytes of its last read again, or, when the last read returned
//     nothing, the first byte of its window, which an earlier read of any
//     structure left there.  A fetch begins only at a header before the end
//     of the file, so its first read returns at least one byte: what it is
//     fed is a function of the file.  After a taken payload the committer's
//     bit reader is set to the worker's, window included, so that a
//     directory block read later at the end of the file is fed the same.
//
// Everything else is the committer's own doing: directory reads, restarts,
// headers, history moves, buffer growth, the member's bytes, CRC, output,
// messages.  Failures are never taken from a worker: a payload whose
// decoder failed (or ran out of memory on the worker) is decoded by the
// committer, which meets the failure exactly where the serial walk does.
// Stored payloads are always read by the committer.
#include "parallel/engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "decode/bwt.h"
#include "platform/platform.h"

namespace oxu {

unsigned effective_threads(unsigned setting)
{
    return setting != 0 ? setting : platform::cpu_count();
}

namespace {

constexpr size_t followed_window = size_t{2} << 20;  // bytes the followed chain may always hold
constexpr int headers_per_scout = 64;          // block headers looked at per fetch
constexpr int entries_per_plan = 4096;         // directory entries looked at per restart

}  // namespace

struct ParallelEngine::Job {
    enum class State { queued, running, done, cancelled };
    State state = State::queued;  // under the engine's mutex
    virtual ~Job() = default;
    // Runs the job on a worker.
    virtual void run(ParallelEngine &engine) = 0;
    // The job ended on its worker (under the mutex).
    virtual void ended() {}
    // Gives up what the job holds against the budget (under the mutex);
    // returns the bytes.
    virtual size_t release() = 0;
};

// One fetch of a chain job: the state it began from and, when an LZ or
// block-sorting decoder produced a payload, every byte that call wrote.
struct ParallelEngine::ChainBlock {
    FetchStart start_state;
    bool ready = false;        // the fetch has ended (under the mutex; then immutable)
    bool has_payload = false;
    PayloadKind kind = PayloadKind::stored;
    uint32_t start = 0, count = 0, exmemory = 0;
    int result = 0;
    Payload bytes;               // buffer[start .. start + bytes.size()) after the call
    RegionList regions;          // the region list after the call
    BitReaderState bits;         // the bit reader after the call
};

struct ParallelEngine::ChainJob : Job {
    uint32_t first_header = 0;
    // Where in the unit's decoded stream the walk's members stop needing
    // its blocks (the end of the directory run it was planned for): a block
    // that would begin there is not fetched.  No limit while the run is
    // still being read.  Under the engine's mutex.
    uint64_t reach = UINT64_MAX;
    size_t recorded = 0;        // fetches recorded
    std::deque<std::shared_ptr<ChainBlock>> blocks;  // not yet taken by the committer
    size_t held = 0;            // payload bytes in `blocks`
    bool followed = false;      // the committer follows this chain
    bool finished = false;      // no further block will come

    void run(ParallelEngine &engine) override { engine.run_chain(*this); }
    void ended() override { finished = true; }
    size_t release() override
    {
        const size_t bytes = held;
        held = 0;
        blocks.clear();
        return bytes;
    }
};

struct ParallelEngine::SortedJob : Job {
    uint32_t unit = 0;          // the first block header of the unit it was found in
    int64_t header_pos = 0;
    uint32_t len = 0;           // the block length its header announced to the scout
    bool ok = false;
    Payload bytes;               // len + 1 positions, as expand_bwt leaves them
    BitReaderState bits;

    void run(ParallelEngine &engine) override { engine.run_sorted(*this); }
    // Its bytes are reserved when it is submitted, until it is taken.
    size_t release() override { return size_t{len} + 1; }
};

// The hook on a chain job's decoder: records each fetch.
class ParallelEngine::ChainRecorder : public BlockHook {
public:
    ChainRecorder(ParallelEngine &engine, ParallelEngine::ChainJob &chain)
        : engine_(engine), chain_(chain) {}

    void unit_restarted(UnitDecoder &, uint32_t) override {}

    void fetch_begins(UnitDecoder &unit, int64_t header_pos) override
    {
        engine_.may_fail(EnginePoint::record);
        auto block = std::make_shared<ParallelEngine::ChainBlock>();
        block->start_state = unit.fetch_start(header_pos);
        std::unique_lock<std::mutex> lock(engine_.mutex_);
        ++engine_.waiting_workers_;
        engine_.changed_.notify_all();
        const size_t ahead = engine_.tuning_.chain_fetches_ahead;
        engine_.changed_.wait(lock, [&] {
            return engine_.stopping_ || chain_.state == ParallelEngine::Job::State::cancelled ||
                   ((chain_.followed ? chain_.held < followed_window
                                     : engine_.held_bytes_ < engine_.budget_) &&
                    (ahead == 0 || chain_.recorded < ahead ||
                     (chain_.followed && engine_.committer_waits_)));
        });
        --engine_.waiting_workers_;
        ++chain_.recorded;
        ++engine_.counters_.chain_fetches;
        chain_.blocks.push_back(block);
        current_ = block;
        engine_.changed_.notify_all();
    }

    bool supply(UnitDecoder &, PayloadKind, uint32_t, uint32_t, int &) override { return false; }

    void decoded(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                 int result) override
    {
        if (kind == PayloadKind::stored || result < 0 || !current_)
            return;
        ParallelEngine::ChainBlock &b = *current_;
        const size_t touched = kind == PayloadKind::lz ? count : size_t{count} + 1;
        if (!b.bytes.allocate(engine_.arena_.get(), touched))
            return;  // no payload: the committer decodes this block itself
        std::copy(unit.buffer() + start, unit.buffer() + start + touched, b.bytes.data());
        b.kind = kind;
        b.start = start;
        b.count = count;
        b.exmemory = unit.state().exmemory;
        b.result = result;
        b.regions = unit.regions;
        b.bits = unit.bits.state();
        b.has_payload = true;
    }

    // The fetch has ended, whatever its outcome.
    void end_fetch()
    {
        if (!current_)
            return;
        std::lock_guard<std::mutex> lock(engine_.mutex_);
        if (current_->has_payload && chain_.state != ParallelEngine::Job::State::cancelled) {
            chain_.held += current_->bytes.size();
            engine_.held_bytes_ += current_->bytes.size();
        }
        current_->ready = true;
        current_.reset();
        engine_.changed_.notify_all();
    }

private:
    ParallelEngine &engine_;
    ParallelEngine::ChainJob &chain_;
    std::shared_ptr<ParallelEngine::ChainBlock> current_;
};

ParallelEngine::ParallelEngine(UnitDecoder &committer, std::shared_ptr<const Input> input,
                               const ArchiveGeometry &geometry,
                               std::unique_ptr<UnitPlanner> planner, unsigned threads,
                               EngineTuning tuning)
    : committer_(committer),
      input_(std::move(input)),
      geometry_(geometry),
      planner_(std::move(planner)),
      tuning_(std::move(tuning)),
      workers_count_(threads - 1),
      budget_(budget_per_worker * (threads - 1))
{
    committer_.hook = this;
    // The chains of the units after the first start now, so that the
    // workers are on them while the committer decodes the first unit.
    try {
        plan_units();
    } catch (const std::system_error &) {
        committer_.hook = nullptr;  // no thread: the reader decodes on its own
        throw;
    } catch (...) {
        stand_aside();
    }
}

// Starts the workers and maps their payload region, at the first job
// (committer's thread, with or without mutex_ held: the workers take it
// only to run a job; before the job is recorded).  An archive whose
// only work is what the committer does itself (a single LZ unit) never
// starts a thread.  Throws as the ThreadPool does.
void ParallelEngine::start_workers()
{
    if (pool_ || workers_started_ || stopping_)
        return;
    workers_started_ = true;
    // Room for the budget, the followed chain's window beyond it and a
    // block in the making on each worker; a payload that finds none goes
    // to the heap.
    arena_ = std::make_unique<PayloadArena>(budget_ + followed_window +
                                            (size_t{1} << 20) * workers_count_);
    pool_ = std::make_unique<ThreadPool>(0, 4 * size_t{workers_count_} + 8);
}

ParallelEngine::~ParallelEngine()
{
    committer_.hook = nullptr;
    stop_workers();
}

// Ends every job and joins the workers (committer's thread).
void ParallelEngine::stop_workers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (pool_)
        pool_->stop();  // drops the queued jobs: stopping_ is what their waiters see
    pool_.reset();
}

void ParallelEngine::may_fail(EnginePoint point) const
{
    if (tuning_.fail && tuning_.fail(point)) {
        if (point == EnginePoint::thread_start)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        throw std::bad_alloc();
    }
}

EngineCounters ParallelEngine::counters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

void ParallelEngine::run_job(const std::shared_ptr<Job> &job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || job->state != Job::State::queued)
            return;
        job->state = Job::State::running;
        --queued_jobs_;
        ++busy_workers_;
    }
    changed_.notify_all();
    try {
        job->run(*this);
    } catch (...) {
        // No memory for a record: the job ends early and the committer
        // decodes what it did not get.
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_workers_;
        if (job->state == Job::State::running)
            job->state = Job::State::done;
        job->ended();
    }
    changed_.notify_all();
}

// A job the pool has no room for is cancelled at once: the committer
// decodes its blocks.  Each job starts a worker until all have started, so
// that a run with a single job to give costs a single thread start.
// Throws as a thread start may (the job stays queued: whoever catches it
// cancels the engine's jobs).
void ParallelEngine::submit(const std::shared_ptr<Job> &job)
{
    ++queued_jobs_;
    if (pool_ && counters_.workers_started < workers_count_) {
        pool_->add_thread([this] { return tuning_.fail && tuning_.fail(EnginePoint::thread_start); });
        ++counters_.workers_started;  // the workers never touch the counters
    }
    if (!pool_ || !pool_->submit([this, job] { run_job(job); }))
        cancel(*job);
}

// Waits until no worker can go further: nothing queued that an idle worker
// could take, and every running job waiting for room in the budget.
void ParallelEngine::settle(std::unique_lock<std::mutex> &lock)
{
    changed_.wait(lock, [&] {
        return stopping_ || ((queued_jobs_ == 0 || busy_workers_ == workers_count_) &&
                             waiting_workers_ == busy_workers_);
    });
}

bool ParallelEngine::budget_allows(size_t bytes) const
{
    return held_bytes_ + bytes <= budget_;
}

void ParallelEngine::run_chain(ChainJob &chain)
{
    ArchiveStream stream(input_);
    FaultRecorder faults;  // a failed block is decoded again by the committer, which reports it
    BitReader bits(stream, faults);
    RegionList regions;
    UnitDecoder unit(stream, bits, regions, geometry_);

    // Units that begin with a block-sorted or stored block are left to the
    // committer, which has their block-sorted blocks decoded one by one.
    if (static_cast<int64_t>(chain.first_header) >= geometry_.archsize)
        return;
    stream.seek(chain.first_header);
    bits.init_getbits();
    const uint32_t method = bits.read_bits(4);
    if (method != method_lz && method != method_lz_alt)
        return;

    // The decoder's buffer and tables come from the chain this worker (or
    // another) ran before, and go back for the next: a worker decodes unit
    // after unit without faulting in a fresh megabyte for each.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!spare_memory_.empty()) {
            DecoderMemory memory = std::move(spare_memory_.back());
            spare_memory_.pop_back();
            lock.unlock();
            unit.adopt_memory(std::move(memory));
        }
    }
    ChainRecorder recorder(*this, chain);
    unit.hook = &recorder;
    unit.restart_unit(chain.first_header);
    for (;;) {
        const UnitState &state = unit.state();
        const uint64_t next = state.exprev ? uint64_t{state.unitoffset} + state.blocksize : 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || chain.state == Job::State::cancelled || next >= chain.reach)
                break;
        }
        const int fetched = unit.fetch_block();
        recorder.end_fetch();
        if (fetched != 0 || unit.state().exlast)
            break;
    }
    unit.hook = nullptr;
    DecoderMemory memory = unit.give_memory();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_ && spare_memory_.size() < workers_count_)
        spare_memory_.push_back(std::move(memory));
}

void ParallelEngine::run_sorted(SortedJob &job)
{
    ArchiveStream stream(input_);
    FaultRecorder faults;  // a failed block is decoded again by the committer, which reports it
    BitReader bits(stream, faults);
    stream.seek(job.header_pos);
    bits.init_getbits();
    // The header's fields as fetch_block reads them, leaving the reader
    // where the payload begins.
    const uint32_t method = bits.read_bits(4);
    bits.read_bits(1);
    const uint32_t len = bits.read_bits(20);
    bits.read_bits(20);
    if (method != method_bwt || len != job.len)
        return;
    {
        // A worker holds either a chain's decoder memory or a block-sorted
        // block's link vector: one kept memory goes while it decodes this.
        DecoderMemory dropped;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!spare_memory_.empty()) {
            dropped = std::move(spare_memory_.back());
            spare_memory_.pop_back();
        }
    }
    Payload data;
    if (!data.allocate(arena_.get(), size_t{len} + 1))
        return;
    if (expand_bwt(bits, data.data(), static_cast<int>(len)) < 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    job.bytes = std::move(data);
    job.bits = bits.state();
    job.ok = true;
}

// Drops a job's claim on the budget and on the workers.
void ParallelEngine::cancel(Job &job)
{
    if (job.state == Job::State::cancelled)
        return;
    if (job.state == Job::State::queued)
        --queued_jobs_;
    held_bytes_ -= job.release();
    job.state = Job::State::cancelled;
    changed_.notify_all();
}

void ParallelEngine::detach_chain()
{
    if (chain_)
        cancel(*chain_);
    chain_.reset();
    pending_.reset();
}

// The directory scout: plans a chain job for each unit that the coming
// members lie in, up to one per thread ahead of the committer, and reads
// on while the last unit's run lasts, so that its chain knows where the
// walk leaves the unit.
void ParallelEngine::plan_units()
{
    if (stopping_)
        return;
    for (int looked = 0; !scout_done_ && looked < entries_per_plan; ++looked) {
        if (!holding_) {
            if (!planner_->next_unit(held_)) {
                scout_done_ = true;
                break;
            }
            holding_ = true;
        }
        const PlannedMember member = held_;
        // A member's bytes lie behind its 11-byte header and at most 64 KiB
        // more that the header says to skip.
        const uint64_t member_end = uint64_t{member.offset} + member_header_size + 0xFFFFu + member.size;
        if (run_.open && member.first_header == run_.unit && member.offset >= run_.last_offset) {
            run_.last_offset = member.offset;
            run_.end = std::max(run_.end, member_end);
            holding_ = false;
            if (run_.deferred && run_.end > run_.first_block)
                plan_chain();
            continue;
        }
        close_run();
        // Units further into the file only: a unit that the directory comes
        // back to is restarted by the committer alone (see engine.h).
        if (static_cast<int64_t>(member.first_header) <= last_planned_) {
            holding_ = false;
            continue;
        }
        if (planned_.size() >= workers_count_)
            break;  // the member waits, held, for a place
        holding_ = false;
        last_planned_ = member.first_header;
        run_.open = true;
        run_.unit = member.first_header;
        run_.last_offset = member.offset;
        run_.end = member_end;
        // The first unit is the committer's own: a chain beside it would
        // decode the same blocks at the same speed while the committer
        // waits, and copying them costs more than the overlap saves.
        if (!first_unit_seen_) {
            first_unit_seen_ = true;
            continue;
        }
        // A unit first met deep inside is the committer's too (engine.h).
        if (member.offset >= tuning_.deep_member)
            continue;
        run_.first_block = first_block_ahead(member.first_header);
        run_.deferred = true;
        if (run_.end > run_.first_block)
            plan_chain();
    }
    if (scout_done_)
        close_run();
}

// The decoded length of the unit's first block when that is an LZ block
// and the unit goes on past it, else 0 (a chain is then planned at once:
// a unit that begins otherwise needs its place among the planned ones for
// the header scout).
uint32_t ParallelEngine::first_block_ahead(uint32_t first_header) const
{
    uint8_t header[6];
    if (static_cast<int64_t>(first_header) >= geometry_.archsize ||
        input_->read_at(first_header, header, sizeof header) != sizeof header)
        return 0;
    const BlockHeaderFields fields = peek_block_header(header);
    const bool lz = fields.method == method_lz || fields.method == method_lz_alt;
    return lz && !fields.last ? fields.blocklen : 0;
}

// Plans the chain of the run's unit.
void ParallelEngine::plan_chain()
{
    run_.deferred = false;
    start_workers();
    may_fail(EnginePoint::record);
    auto chain = std::make_shared<ChainJob>();
    chain->first_header = run_.unit;
    planned_.push_back(chain);
    run_.chain = chain;
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.chains_planned;
    submit(chain);
}

// The run the scout was in has ended: its chain learns how far it goes.
void ParallelEngine::close_run()
{
    if (!run_.open)
        return;
    run_.open = false;
    run_.deferred = false;  // the run ended in the unit's first block: no chain
    if (run_.chain) {
        std::lock_guard<std::mutex> lock(mutex_);
        run_.chain->reach = run_.end;
    }
    run_.chain.reset();
}

// The header scout: follows the committer's unit from its header at
// scouted_to_, and then the units planned after it, and has the block-sorted
// payloads ahead decoded.  The block at `from` is the one the committer is
// about to fetch: it is decoded by the committer unless a job for it was
// started earlier.  Units that begin with an LZ block are passed over: their
// chains decode them.
void ParallelEngine::scout_headers(int64_t from)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (scouted_unit_ == committer_.state().prevfpos && scouted_to_ < from)
        scouted_to_ = from;
    for (int step = 0; step < headers_per_scout; ++step) {
        if (scout_ended_) {
            if (scout_next_unit_ >= planned_.size())
                break;
            scouted_unit_ = planned_[scout_next_unit_++]->first_header;
            scouted_to_ = scouted_unit_;
            scout_ended_ = false;
            scouted_sorted_ = 0;
        }
        if (sorted_.size() >= 2 * size_t{workers_count_})
            break;
        const int64_t pos = scouted_to_;
        uint8_t header[6];
        if (pos < 0 || pos >= geometry_.archsize ||
            input_->read_at(pos, header, sizeof header) != sizeof header) {
            scout_ended_ = true;
            break;
        }
        const BlockHeaderFields fields = peek_block_header(header);
        const uint32_t method = fields.method;
        const uint32_t len = fields.blocklen;
        if (pos == scouted_unit_ && scouted_unit_ != committer_.state().prevfpos &&
            (method == method_lz || method == method_lz_alt)) {
            scout_ended_ = true;  // a later unit that begins with LZ: its chain decodes it
            continue;
        }
        // With one worker, every other block-sorted block is left to the
        // committer: else it would wait on each block while the worker
        // decodes it, one decoder at a time.  More workers outpace the
        // committer, which has the output to write besides.
        const bool committers = method == method_bwt && workers_count_ == 1 &&
                                scouted_sorted_ % 2 == 0;
        if (method == method_bwt && !committers && pos != from && sorted_.count(pos) == 0) {
            if (!budget_allows(size_t{len} + 1) || stopping_)
                break;
            may_fail(EnginePoint::record);
            start_workers();
            auto job = std::make_shared<SortedJob>();
            job->unit = scouted_unit_;
            job->header_pos = pos;
            job->len = len;
            held_bytes_ += size_t{len} + 1;
            sorted_[pos] = job;
            submit(job);
        }
        if (method == method_bwt)
            ++scouted_sorted_;
        const uint32_t next = static_cast<uint32_t>(pos) + fields.nextpos;
        if (method > method_lz_alt || fields.last || next <= static_cast<uint32_t>(pos))
            scout_ended_ = true;
        scouted_to_ = next;
    }
}

// The hook's entry points: a failure inside the engine (no memory for its
// records) makes it stand aside for the rest of the run; the committer's own
// state is never touched on the way, so it goes on as the serial walk.
void ParallelEngine::unit_restarted(UnitDecoder &unit, uint32_t first_header)
{
    if (disabled_)
        return;
    try {
        follow_unit(unit, first_header);
    } catch (...) {
        stand_aside();
    }
}

void ParallelEngine::fetch_begins(UnitDecoder &unit, int64_t header_pos)
{
    if (disabled_)
        return;
    try {
        take_fetch(unit, header_pos);
    } catch (...) {
        stand_aside();
    }
}

bool ParallelEngine::supply(UnitDecoder &unit, PayloadKind kind, uint32_t start, uint32_t count,
                            int &result)
{
    if (disabled_)
        return false;
    try {
        return put_payload(unit, kind, start, count, result);
    } catch (...) {
        stand_aside();
        return false;
    }
}

void ParallelEngine::decoded(UnitDecoder &, PayloadKind, uint32_t, uint32_t, int) {}

// The committer's block buffer could not be had: the workers and what they
// hold give their memory back, and the committer goes on alone, so that a
// short supply of memory ends the run only where it ends the serial walk.
bool ParallelEngine::memory_short(UnitDecoder &)
{
    const bool holds = pool_ || arena_;
    stand_aside();
    stop_workers();  // every job and record is gone with the workers' queue
    arena_.reset();
    spare_memory_.clear();
    return holds;  // when nothing was held the decoder has nothing to try again with
}

void ParallelEngine::stand_aside()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!disabled_)
        counters_.stood_aside = 1;
    disabled_ = true;
    detach_chain();
    for (auto &[pos, job] : sorted_)
        cancel(*job);
    sorted_.clear();
    for (auto &chain : planned_)
        cancel(*chain);
    planned_.clear();
}

void ParallelEngine::follow_unit(UnitDecoder &, uint32_t first_header)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        detach_chain();
        scouted_to_ = -1;
        scout_ended_ = true;
        if (first_header == 0xFFFFFFFFu) {
            keep_sorted_jobs(first_header);
            return;  // forgotten
        }
    }
    plan_units();

    std::unique_lock<std::mutex> lock(mutex_);
    if (tuning_.settle_before_restart)
        settle(lock);
    const size_t look = std::min(planned_.size(), size_t{workers_count_} + 1);
    size_t found = look;
    for (size_t i = 0; i < look && found == look; ++i)
        if (planned_[i]->first_header == first_header)
            found = i;
    if (found < look) {
        for (size_t i = 0; i < found; ++i)
            cancel(*planned_[i]);
        std::shared_ptr<ChainJob> chain = planned_[found];
        planned_.erase(planned_.begin(), planned_.begin() + static_cast<std::ptrdiff_t>(found) + 1);
        // A chain still queued while a worker is idle is about to start:
        // wait for it.  With every worker busy, the committer decodes this
        // unit itself rather than wait for one to free.
        changed_.wait(lock, [&] {
            return chain->state != Job::State::queued ||
                   (busy_workers_ == workers_count_ && !tuning_.wait_for_workers) || stopping_;
        });
        if (chain->state == Job::State::queued) {
            cancel(*chain);
        } else if (chain->state != Job::State::cancelled) {
            chain->followed = true;
            chain_ = chain;
            ++counters_.chains_followed;
            changed_.notify_all();
        }
    }
    keep_sorted_jobs(first_header);
    scouted_unit_ = first_header;
    scouted_to_ = first_header;
    scouted_sorted_ = 0;
    // A unit the walk comes back to is decoded by the committer alone, as
    // its chain would be: the header scout goes on to the units planned
    // ahead (each once), so that a directory alternating between units
    // does not look along the same headers at every restart.
    const bool revisit = static_cast<int64_t>(first_header) <= furthest_unit_;
    furthest_unit_ = std::max<int64_t>(furthest_unit_, first_header);
    scout_ended_ = revisit;
    if (!revisit)
        scout_next_unit_ = 0;
}

// Cancels the block-sorted jobs that belong neither to the unit at
// `first_header` nor to a unit planned after it.  (A job's result depends
// only on the file: the ones kept are used wherever the walk meets their
// blocks.)
void ParallelEngine::keep_sorted_jobs(uint32_t first_header)
{
    for (auto it = sorted_.begin(); it != sorted_.end();) {
        const uint32_t unit = it->second->unit;
        const bool wanted = unit == first_header ||
                            std::any_of(planned_.begin(), planned_.end(), [&](const auto &chain) {
                                return chain->first_header == unit;
                            });
        if (wanted) {
            ++it;
        } else {
            cancel(*it->second);
            it = sorted_.erase(it);
        }
    }
}

void ParallelEngine::take_fetch(UnitDecoder &unit, int64_t header_pos)
{
    pending_.reset();
    if (chain_) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Blocks that end before the member are history the committer only
        // skips: decoding one costs it no more than waiting for the
        // chain's and copying it, so once the chain has nothing ready the
        // committer goes on alone (a walk that starts deep into a unit,
        // or comes to a unit whose chain is far behind).  Blocks it writes
        // out it waits for: the worker decodes while it writes.
        const UnitState &state = unit.state();
        const bool history_only =
            unit.wanted_from > uint64_t{state.unitoffset} + state.blocksize;
        if (history_only && !tuning_.wait_for_workers && !chain_->finished &&
            (chain_->blocks.empty() || !chain_->blocks.front()->ready)) {
            ++counters_.chains_outrun;
            detach_chain();
        }
    }
    if (chain_) {
        std::unique_lock<std::mutex> lock(mutex_);
        committer_waits_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !chain_->blocks.empty() || chain_->finished; });
        std::shared_ptr<ChainBlock> block;
        if (!chain_->blocks.empty()) {
            block = chain_->blocks.front();
            chain_->blocks.pop_front();
            // The payload's bytes are counted once the fetch is ready.  A
            // chain that ended without readying it had no memory for it.
            changed_.wait(lock, [&] { return block->ready || chain_->finished; });
        }
        committer_waits_ = false;
        if (!block || !block->ready) {
            detach_chain();  // the chain ended (or never began: not an LZ unit)
        } else {
            if (block->has_payload) {
                chain_->held -= block->bytes.size();
                held_bytes_ -= block->bytes.size();
                changed_.notify_all();
            }
            if (block->start_state == unit.fetch_start(header_pos)) {
                pending_ = block;
            } else {
                ++counters_.chains_abandoned;
                detach_chain();  // the committer's unit went its own way
            }
        }
    }
    if (!chain_)
        scout_headers(header_pos);
}

bool ParallelEngine::put_payload(UnitDecoder &unit, PayloadKind kind, uint32_t start,
                                 uint32_t count, int &result)
{
    if (pending_) {
        const std::shared_ptr<ChainBlock> block = std::move(pending_);
        if (!block->has_payload)
            return false;
        if (block->kind != kind || block->start != start || block->count != count ||
            block->exmemory != unit.state().exmemory) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.chains_abandoned;
            detach_chain();
            return false;
        }
        // An LZ block may announce no bytes at all: its record is then
        // empty, and may have no storage (hence a copy, not memcpy).
        std::copy(block->bytes.data(), block->bytes.data() + block->bytes.size(),
                  unit.buffer() + start);
        unit.regions = block->regions;
        unit.bits.restore(block->bits);
        result = block->result;
        block->bytes.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.blocks_taken;
        return true;
    }
    if (kind != PayloadKind::bwt)
        return false;

    std::unique_lock<std::mutex> lock(mutex_);
    auto found = sorted_.find(unit.state().blockfpos);
    if (found == sorted_.end())
        return false;
    std::shared_ptr<SortedJob> job = found->second;
    sorted_.erase(found);
    if (job->state == Job::State::queued && !tuning_.wait_for_workers) {
        cancel(*job);  // not started: decoding it here is as quick
        return false;
    }
    changed_.wait(lock, [&] {
        return job->state != Job::State::running && job->state != Job::State::queued;
    });
    held_bytes_ -= size_t{job->len} + 1;
    changed_.notify_all();
    if (job->state != Job::State::done || !job->ok || job->len != count)
        return false;
    lock.unlock();
    std::copy(job->bytes.data(), job->bytes.data() + job->bytes.size(), unit.buffer() + start);
    unit.bits.restore(job->bits);
    job->bytes.reset();
    {
        std::lock_guard<std::mutex> relock(mutex_);
        ++counters_.sorted_taken;
    }
    result = 0;
    return true;
}

}  // namespace oxu
