// SPDX-License-Identifier: MIT
// High-level archive writer.  The units' streams are read and coded in
// rounds of at most WritePlan::round_bytes, so that memory stays bounded
// whatever the members' sizes:
//   1. per unit of the round (units in parallel): the next stretch of the
//      decoded stream, the block plan, the reader's history in front of
//      every block (ReaderBufferModel), the multimedia regions and the
//      LZ-written form of the stream; with the `mix` policy the blocks are
//      also coded here, one after another, since each method choice changes
//      the history of the blocks after it;
//   2. every block of the round not yet coded, in parallel: its bytes;
//   3. the blocks go to the sink in order; a unit's lead gets its length
//      once the unit is complete.
// The header is written last, over its placeholder, followed by nothing:
// the directory is appended after the units.  Rounds only decide when work
// is done, never what is written, so the archive does not depend on them.
#include "oxuw/archive_writer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "oxuw/buffer_model.h"
#include "oxuw/crc32.h"
#include "oxuw/mm_encoder.h"
#include "oxuw/unit_stream.h"
#include "oxuw/x86_filter.h"

namespace oxuw {
namespace {

constexpr uint32_t max_plan_block = 0xF0000;  // leaves room for coding overhead within nextpos
constexpr uint64_t min_unit_charge = 64 * 1024; // round budget taken by a unit however small

struct PlannedBlock {
    int method = method_lz;
    uint64_t offset = 0;
    uint32_t len = 0;
    bool last = false;
    int row = 2, col = 7;
    uint32_t history = 0;
    std::vector<MmSwitch> regions;
    LzOptions lz;
    BwtOptions bwt;
    std::vector<uint8_t> bytes;
    LzBlockStats lzstats;
    bool coded = false;
};

// What is settled about a unit before any of it is read.
struct UnitSpec {
    std::vector<size_t> members;       // file members in stream order
    uint64_t total = 0;                // stream length if no member is passed over
    uint64_t seed = 0;
};

// A unit being planned and coded, round after round.
struct UnitWork {
    UnitWork(const std::vector<MemberSpec> &members, const UnitSpec &spec, const std::vector<uint8_t> &attrib,
             MemberOutcome &outcome)
        : stream(members, spec.members, attrib, spec.total, outcome), rng(spec.seed)
    {
        model.restart();
    }

    UnitStream stream;
    std::mt19937_64 rng;
    ReaderBufferModel model;
    uint64_t off = 0;                  // stream bytes planned so far
    bool first = true;                 // no block planned yet
    bool done = false;                 // every block planned
    std::vector<PlannedBlock> blocks;  // planned in this round
    bool started = false;              // the lead is in the sink
    size_t result_index = 0;           // in ArchiveResult::units once started
};

size_t thread_count(int threads)
{
    return threads > 0 ? static_cast<size_t>(threads) : std::max(1u, std::thread::hardware_concurrency());
}

void run_parallel(size_t count, size_t threads, const std::function<void(size_t)> &task)
{
    const size_t nthreads = std::min(threads, count);
    if (nthreads <= 1) {
        for (size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < nthreads; ++t) {
        pool.emplace_back([&] {
            for (;;) {
                size_t i = next.fetch_add(1);
                if (i >= count || failed.load())
                    return;
                try {
                    task(i);
                } catch (...) {
                    if (!failed.exchange(true))
                        error = std::current_exception();
                    return;
                }
            }
        });
    }
    for (auto &th : pool)
        th.join();
    if (error)
        std::rethrow_exception(error);
}

bool is_lz(int method)
{
    return method == method_lz || method == method_lz_alt;
}

std::vector<LzRegion> to_lz_regions(const std::vector<MmSwitch> &sw)
{
    std::vector<LzRegion> r;
    r.reserve(sw.size());
    for (const MmSwitch &s : sw)
        r.push_back({s.offset, s.distance});
    return r;
}

// Codes one block into its bytes (header with nextpos set).
void code_block(UnitWork &u, PlannedBlock &b)
{
    BitWriter bw;
    BlockHeader h;
    h.method = b.method;
    h.last = b.last;
    h.blocklen = b.len;
    h.overlap_row = b.row;
    h.overlap_col = b.col;
    write_block_header(bw, h);
    if (b.method == method_stored) {
        bw.put_bytes(u.stream.raw(b.offset), b.len);
    } else if (b.method == method_bwt) {
        encode_bwt_block(bw, u.stream.raw(b.offset), b.len, b.bwt);
    } else {
        LzBlockInput in;
        in.data = u.stream.written(b.offset);
        in.len = b.len;
        in.history_len = b.history;
        in.regions = to_lz_regions(b.regions);
        b.lzstats = encode_lz_payload(bw, in, b.lz);
    }
    b.bytes = finish_block(bw);
    b.coded = true;
}

// Random regions for a block: a few, sometimes many (up to the reader's
// 1024), every distance 0..7, never reaching before the buffer.
std::vector<MmSwitch> random_regions(std::mt19937_64 &rng, uint32_t len, uint32_t history)
{
    std::vector<MmSwitch> sw;
    if (len == 0)
        return sw;
    uint32_t n = static_cast<uint32_t>(rng() % 8);
    if (rng() % 10 == 0)
        n = static_cast<uint32_t>(rng() % (mm_max_switches + 1));
    n = std::min<uint32_t>(n, static_cast<uint32_t>(mm_max_switches));
    for (uint32_t i = 0; i < n; ++i) {
        MmSwitch s;
        s.offset = static_cast<uint32_t>(rng() % len);
        s.distance = static_cast<uint8_t>(rng() % 8);
        sw.push_back(s);
    }
    std::sort(sw.begin(), sw.end(), [](const MmSwitch &a, const MmSwitch &b) { return a.offset < b.offset; });
    for (MmSwitch &s : sw)
        if (s.offset + history < s.distance)
            s.distance = static_cast<uint8_t>(s.offset + history);
    return sw;
}

// The LZ-written form of a block with regions, into u.written.
void filter_block(UnitWork &u, const PlannedBlock &b)
{
    const uint8_t *raw = u.stream.raw(b.offset);
    uint8_t *written = u.stream.written(b.offset);
    if (b.regions.empty()) {
        std::copy(raw, raw + b.len, written);
        return;
    }
    std::vector<uint8_t> filtered(b.len);
    apply_mm_filter(raw, b.len, written, b.history, b.regions, filtered.data());
    std::copy(filtered.begin(), filtered.end(), written);
}

void random_lz_options(std::mt19937_64 &rng, PlannedBlock &b)
{
    LzOptions &o = b.lz;
    o.ndist = static_cast<int>(rng() % 4);
    int r = static_cast<int>(rng() % 4);
    o.rows = r == 0 ? 0 : r == 1 ? 1 : r == 2 ? 2 + static_cast<int>(rng() % 4) : 1 + static_cast<int>(rng() % 63);
    int f = static_cast<int>(rng() % 4);
    o.fixed = f == 0 ? 1 : f == 1 ? 0 : -1;
    if (o.fixed == 1 && o.ndist == 3)
        o.ndist = static_cast<int>(rng() % 3);
    static constexpr int levels[] = {0, 1, 2, 4, 6, 6, 7, 9};
    o.level = levels[rng() % 8];
    o.max_distance = rng() % 5 == 0 ? 1 + static_cast<uint32_t>(rng() % 70000) : 0;
}

void random_bwt_options(std::mt19937_64 &rng, PlannedBlock &b)
{
    b.bwt.bias = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0;
    b.bwt.max_tables = 1 + static_cast<int>(rng() % 6);
    b.bwt.refine_passes = static_cast<int>(rng() % 5);
}

uint32_t random_block_len(std::mt19937_64 &rng, uint64_t remaining)
{
    uint64_t cap;
    switch (rng() % 5) {
    case 0: cap = 40; break;
    case 1: cap = 2000; break;
    case 2: cap = 20000; break;
    case 3: cap = 200000; break;
    default: cap = max_plan_block; break;
    }
    uint64_t len = rng() % (cap + 1);
    if (len == 0 && rng() % 4 != 0)
        len = 1;
    return static_cast<uint32_t>(std::min(len, remaining));
}

// Plans the unit's next block (and the empty last block behind it that the
// random policy sometimes adds), exactly as if the whole stream were at hand.
void plan_next_block(UnitWork &u, const WritePlan &plan)
{
    std::mt19937_64 &rng = u.rng;
    ReaderBufferModel &model = u.model;
    const uint64_t off = u.off;
    const bool first = u.first;
    // Everything a block can cover, so that a member passed over in it is
    // settled before its length is chosen.
    u.stream.fill(off + (plan.policy == BlockPolicy::random ? max_plan_block : plan.block_size));
    const uint64_t total = u.stream.total();
    {
        PlannedBlock b;
        b.offset = off;
        const uint64_t remaining = total - off;
        b.lz = plan.lz;
        b.bwt = plan.bwt;
        b.row = plan.overlap_row;
        b.col = plan.overlap_col;
        if (plan.policy == BlockPolicy::random) {
            b.len = random_block_len(rng, remaining);
            uint64_t m = rng() % 20;
            b.method = m < 3 ? method_stored : m < 10 ? method_lz : m < 13 ? method_lz_alt : method_bwt;
            b.row = static_cast<int>(rng() % 3);
            b.col = static_cast<int>(rng() % 8);
            if (first && rng() % 4 == 0)
                b.row = 3;  // skipped unread in a unit's first block
            random_lz_options(rng, b);
            random_bwt_options(rng, b);
        } else {
            b.len = static_cast<uint32_t>(std::min<uint64_t>(plan.block_size, remaining));
            b.method = plan.policy == BlockPolicy::stored ? method_stored
                       : plan.policy == BlockPolicy::bwt  ? method_bwt
                                                          : method_lz;
        }
        b.last = off + b.len == total;
        if (b.last && plan.policy == BlockPolicy::random && rng() % 8 == 0 && b.len > 0) {
            // Occasionally an empty last block behind the data.
            b.last = false;
        }
        // The reader's buffer holds the stream itself unless an LZ block's
        // regions say otherwise.
        std::copy(u.stream.raw(off), u.stream.raw(off) + b.len, u.stream.written(off));

        if (plan.policy == BlockPolicy::mix) {
            // Code every candidate against the history it would have; keep the smallest.
            PlannedBlock best;
            bool have = false;
            for (int method : {method_stored, method_lz, method_bwt}) {
                PlannedBlock c = b;
                c.method = method;
                c.history = model.peek_history(method, c.len, c.last, c.row, c.col);
                if (is_lz(method) && plan.multimedia)
                    c.regions = choose_mm_regions(u.stream.raw(off), c.len, c.history);
                if (is_lz(method))
                    filter_block(u, c);
                code_block(u, c);
                if (!have || c.bytes.size() < best.bytes.size()) {
                    best = std::move(c);
                    have = true;
                }
            }
            b = std::move(best);
            model.next_block(b.method, b.len, b.last, b.row, b.col);
            if (is_lz(b.method))
                filter_block(u, b);
            else
                std::copy(u.stream.raw(off), u.stream.raw(off) + b.len, u.stream.written(off));
        } else {
            b.history = model.next_block(b.method, b.len, b.last, b.row, b.col);
            if (is_lz(b.method)) {
                if (plan.policy == BlockPolicy::random && rng() % 3 == 0)
                    b.regions = random_regions(rng, b.len, b.history);
                else if (plan.multimedia)
                    b.regions = choose_mm_regions(u.stream.raw(off), b.len, b.history);
                filter_block(u, b);
            }
        }
        u.off += b.len;
        u.blocks.push_back(std::move(b));
        u.first = false;
        if (!u.blocks.back().last && u.off == total && plan.policy == BlockPolicy::random) {
            // The empty last block.
            PlannedBlock e;
            e.offset = u.off;
            e.len = 0;
            e.last = true;
            e.method = static_cast<int>(rng() % 4);
            e.row = static_cast<int>(rng() % 3);
            e.col = static_cast<int>(rng() % 8);
            random_lz_options(rng, e);
            e.history = model.next_block(e.method, 0, true, e.row, e.col);
            u.blocks.push_back(std::move(e));
        }
    }
    u.done = u.off >= u.stream.total() && u.blocks.back().last;
}

// Plans blocks until `portion` stream bytes are planned or the unit is done
// (at least one block, so that every round moves on).
void plan_round(UnitWork &u, const WritePlan &plan, uint64_t portion)
{
    const uint64_t start = u.off;
    u.stream.expect(start + portion + max_plan_block);
    do
        plan_next_block(u, plan);
    while (!u.done && u.off - start < portion);
}

bool name_ok(const std::string &name)
{
    if (name.empty() || name.size() >= 260 || name.front() == '\\' || name.back() == '\\')
        return false;
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    size_t b = 0;
    while (b <= name.size()) {
        size_t e = name.find('\\', b);
        if (e == std::string::npos)
            e = name.size();
        std::string part = name.substr(b, e - b);
        if (part.empty() || part == "." || part == "..")
            return false;
        b = e + 1;
    }
    return true;
}

std::vector<size_t> directory_order(const std::vector<MemberSpec> &members, const WritePlan &plan)
{
    std::vector<size_t> order = plan.entry_order;
    if (order.empty()) {
        for (size_t i = 0; i < members.size(); ++i)
            order.push_back(i);
        return order;
    }
    std::vector<bool> seen(members.size(), false);
    if (order.size() != members.size())
        throw std::invalid_argument("entry order is not a permutation of the members");
    for (size_t i : order) {
        if (i >= members.size() || seen[i])
            throw std::invalid_argument("entry order is not a permutation of the members");
        seen[i] = true;
    }
    return order;
}

void validate(const std::vector<MemberSpec> &members, const WritePlan &plan, const std::vector<size_t> &order)
{
    if (plan.block_size == 0 || plan.block_size > max_plan_block)
        throw std::invalid_argument("block size must be 1 .. 0xF0000");
    if (plan.overlap_row < 0 || plan.overlap_row > 2 || plan.overlap_col < 0 || plan.overlap_col > 7)
        throw std::invalid_argument("overlap row must be 0..2 and column 0..7");
    if (plan.has_comment && (plan.comment.empty() || plan.comment.size() > max_comment_read))
        throw std::invalid_argument("archive comment must be 1 .. 4175 bytes");
    if (plan.lz.fixed == 1 && plan.lz.ndist == 3)
        throw std::invalid_argument("the fixed set cannot go with ndist 3");
    if (!plan.strict)
        return;
    if (plan.stub.size() + archive_header_size > 32768)
        throw std::invalid_argument("the stub hides the header beyond the first 32768 bytes");
    static const uint8_t sig[4] = {'O', 'X', 'U', '\n'};
    if (std::search(plan.stub.begin(), plan.stub.end(), sig, sig + 4) != plan.stub.end())
        throw std::invalid_argument("the stub holds the archive signature");
    std::vector<std::string> dirs;
    for (size_t i : order) {
        const MemberSpec &m = members[i];
        if (!name_ok(m.name))
            throw std::invalid_argument("bad stored name: " + m.name);
        if (m.comment.size() >= 80)
            throw std::invalid_argument("member comment of 80 bytes or more: " + m.name);
        if ((m.version & 0x0FFF) > newest_version)
            throw std::invalid_argument("version above 1.10: " + m.name);
        size_t cut = m.name.rfind('\\');
        if (cut != std::string::npos &&
            std::find(dirs.begin(), dirs.end(), m.name.substr(0, cut)) == dirs.end())
            throw std::invalid_argument("no directory entry before " + m.name);
        if (m.directory)
            dirs.push_back(m.name);
        if (m.translate != 0 && m.translate != 16 && m.translate != 32)
            throw std::invalid_argument("translation must be 0, 16 or 32");
    }
}

const char *const month_names[13] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                     "Aug", "Sep", "Oct", "Nov", "Dec", "???"};

}  // namespace

std::string listing_line(uint32_t size, uint16_t time, uint16_t date, const std::string &stored_name)
{
    unsigned month = ((date >> 5) & 0x0Fu) - 1u;
    if (month > 12)
        month = 12;
    std::string name = stored_name;
    std::replace(name.begin(), name.end(), '\\', '/');
    char buf[96];
    std::snprintf(buf, sizeof buf, "%10u %s %02d %04d %2d:%02d ", size, month_names[month], date & 0x1F,
                  (date >> 9) + 1980, time >> 11, (time >> 5) & 0x3F);
    return buf + name + "\n";
}

namespace {

// The archive in memory.
class VectorSink final : public ArchiveSink {
public:
    explicit VectorSink(std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    void write(const uint8_t *data, size_t n) override { bytes_.insert(bytes_.end(), data, data + n); }
    void patch(uint64_t pos, const uint8_t *data, size_t n) override
    {
        std::copy(data, data + n, bytes_.begin() + static_cast<std::ptrdiff_t>(pos));
    }

private:
    std::vector<uint8_t> &bytes_;
};

// Counts what goes to the sink, so that every structure knows its position.
class Output {
public:
    explicit Output(ArchiveSink &sink) : sink_(sink) {}
    void write(const std::vector<uint8_t> &b) { write(b.data(), b.size()); }
    void write(const uint8_t *data, size_t n)
    {
        sink_.write(data, n);
        pos_ += n;
    }
    void patch(uint64_t pos, const std::vector<uint8_t> &b) { sink_.patch(pos, b.data(), b.size()); }
    uint64_t pos() const { return pos_; }

private:
    ArchiveSink &sink_;
    uint64_t pos_ = 0;
};

uint64_t member_size(const MemberSpec &m)
{
    return m.open ? m.size : m.data.size();
}

// Unit of every file member, attribute bytes of all members.
std::vector<UnitSpec> assign_units(const std::vector<MemberSpec> &members, const WritePlan &plan,
                                   std::mt19937_64 &dir_rng, std::vector<uint8_t> &member_attrib)
{
    std::vector<UnitSpec> units;
    for (size_t i = 0; i < members.size(); ++i) {
        const MemberSpec &m = members[i];
        uint8_t attrib = static_cast<uint8_t>(m.attrib & ~7u);
        if (m.directory) {
            member_attrib[i] = static_cast<uint8_t>(attrib | attrib_directory);
            continue;
        }
        const uint64_t size = member_size(m);
        const uint64_t span = member_header_size + m.skiplen + size;
        if (size > 0xFFFFFFFFu || span > 0xFFFFFFFFu)
            throw std::invalid_argument("member larger than 4 GiB");
        if (m.translate == 16)
            attrib |= attrib_x86_16;
        else if (m.translate == 32)
            attrib |= attrib_x86_32;
        if (m.translate != 0 && !x86_translation_exact(m.translate == 16 ? 2 : 4, size))
            throw std::invalid_argument("32-bit x86 translation of a member above 2 GiB: " + m.name);
        member_attrib[i] = attrib;
        bool new_unit = units.empty() ||
                        (plan.members_per_unit != 0 && units.back().members.size() >= plan.members_per_unit) ||
                        (plan.unit_bytes != 0 && units.back().total >= plan.unit_bytes);
        if (plan.policy == BlockPolicy::random && !units.empty() && dir_rng() % 4 == 0)
            new_unit = true;
        // A unit's stream length is a 32-bit field.
        if (!new_unit && units.back().total + span > 0xFFFFFFFFull)
            new_unit = true;
        if (new_unit) {
            units.emplace_back();
            units.back().seed = plan.seed * 1000003u + units.size();
        }
        units.back().members.push_back(i);
        units.back().total += span;
    }
    return units;
}

}  // namespace

ArchiveResult write_archive(const std::vector<MemberSpec> &members, const WritePlan &plan)
{
    std::vector<uint8_t> bytes;
    VectorSink sink(bytes);
    ArchiveResult res = write_archive(members, plan, sink);
    res.bytes = std::move(bytes);
    return res;
}

ArchiveResult write_archive(const std::vector<MemberSpec> &members, const WritePlan &plan, ArchiveSink &sink)
{
    const std::vector<size_t> order = directory_order(members, plan);
    validate(members, plan, order);
    std::mt19937_64 dir_rng(plan.seed * 0x9E3779B97F4A7C15ull + 7);
    const size_t threads = thread_count(plan.threads);
    const uint64_t round_bytes = plan.round_bytes != 0 ? plan.round_bytes : round_bytes_per_thread * threads;

    std::vector<uint8_t> member_attrib(members.size(), 0);
    const std::vector<UnitSpec> units = assign_units(members, plan, dir_rng, member_attrib);
    MemberOutcome outcome;
    outcome.offset.assign(members.size(), 0);
    outcome.crc.assign(members.size(), 0);
    outcome.passed_over.assign(members.size(), 0);
    std::vector<size_t> member_unit(members.size(), SIZE_MAX);  // index into res.units

    ArchiveResult res;
    Output out(sink);
    out.write(plan.stub);
    res.archive_start = out.pos();
    const uint64_t base = res.archive_start;
    const std::vector<uint8_t> header_placeholder(archive_header_size, 0);
    out.write(header_placeholder);
    ArchiveHeaderFields hf;
    hf.flags = plan.flags;
    if (plan.has_comment) {
        res.comment_fpos = out.pos();
        hf.comment_offset = static_cast<uint32_t>(out.pos() - base);
        out.write(make_comment_block(plan.comment));
    }

    // Units, round after round.
    std::vector<std::unique_ptr<UnitWork>> work(units.size());
    size_t next_unit = 0;  // the first unit not written completely
    while (next_unit < units.size()) {
        std::vector<size_t> active;
        std::vector<uint64_t> portions;
        uint64_t budget = round_bytes;
        for (size_t k = next_unit; k < units.size() && (active.empty() || budget > 0); ++k) {
            if (!work[k])
                work[k] = std::make_unique<UnitWork>(members, units[k], member_attrib, outcome);
            const uint64_t rest = work[k]->stream.total() - work[k]->off;
            active.push_back(k);
            portions.push_back(std::min(budget, rest));
            // Every unit in a round costs its state besides its bytes, so
            // that a round of tiny units stays small too.
            budget -= std::min(budget, std::max(portions.back(), min_unit_charge));
        }

        // Phase 1: plans (and, for mix, the coding).
        run_parallel(active.size(), threads,
                     [&](size_t j) { plan_round(*work[active[j]], plan, portions[j]); });

        // Phase 2: the blocks not coded yet, long blocks first for a better
        // spread over the threads.
        std::vector<std::pair<size_t, size_t>> todo;
        for (size_t k : active)
            for (size_t bi = 0; bi < work[k]->blocks.size(); ++bi)
                if (!work[k]->blocks[bi].coded)
                    todo.emplace_back(k, bi);
        std::stable_sort(todo.begin(), todo.end(), [&](const auto &a, const auto &b) {
            return work[a.first]->blocks[a.second].len > work[b.first]->blocks[b.second].len;
        });
        run_parallel(todo.size(), threads, [&](size_t t) {
            UnitWork &u = *work[todo[t].first];
            code_block(u, u.blocks[todo[t].second]);
        });

        // Phase 3: the blocks in order.
        for (size_t k : active) {
            UnitWork &u = *work[k];
            if (!u.started && u.done && u.stream.total() == 0) {
                // Every member was passed over: no unit at all.
                work[k].reset();
                next_unit = k + 1;
                continue;
            }
            if (!u.started) {
                u.started = true;
                u.result_index = res.units.size();
                UnitInfo info;
                info.fpos = out.pos();
                info.first_block = res.blocks.size();
                res.units.push_back(info);
                const std::vector<uint8_t> lead(unit_lead_size, 0);  // the length follows once known
                out.write(lead);
            }
            UnitInfo &info = res.units[u.result_index];
            for (PlannedBlock &b : u.blocks) {
                BlockInfo bi;
                bi.unit = u.result_index;
                bi.fpos = out.pos();
                bi.size = static_cast<uint32_t>(b.bytes.size());
                bi.method = b.method;
                bi.last = b.last;
                bi.blocklen = b.len;
                bi.stream_offset = b.offset;
                bi.history = b.history;
                bi.overlap_row = b.row;
                bi.overlap_col = b.col;
                bi.ndist = b.lzstats.ndist;
                bi.nrows = b.lzstats.nrows;
                bi.regions = static_cast<uint32_t>(b.regions.size());
                out.write(b.bytes);
                res.blocks.push_back(bi);
                if (out.pos() - base > 0xFFFFFFFFull)
                    throw std::length_error("archive beyond 4 GiB");
            }
            info.block_count += u.blocks.size();
            u.blocks.clear();
            if (!u.done) {
                if (k != active.back())
                    throw std::logic_error("a unit left unfinished inside a round");
                // Keep only what the reader can still hold as history.
                u.stream.discard_before(u.off - std::min<uint64_t>(u.off, max_history));
                continue;
            }
            info.stream_len = u.stream.total();
            std::vector<uint8_t> lead(unit_lead_size, 0);
            for (int b = 0; b < 4; ++b)
                lead[static_cast<size_t>(b)] = static_cast<uint8_t>(info.stream_len >> (8 * b));
            out.patch(info.fpos, lead);
            for (size_t i : units[k].members)
                if (!outcome.passed_over[i])
                    member_unit[i] = u.result_index;
            work[k].reset();
            next_unit = k + 1;
        }
    }

    // Directory.
    res.dir_fpos = out.pos();
    hf.dir_offset = static_cast<uint32_t>(out.pos() - base);
    std::vector<std::vector<uint8_t>> records;
    for (size_t i : order) {
        const MemberSpec &m = members[i];
        if (outcome.passed_over[i])
            continue;
        EntryFields f;
        f.version = m.version;
        f.attrib = member_attrib[i];
        f.time = m.time;
        f.date = m.date;
        if (!m.directory) {
            f.unitpos = static_cast<uint32_t>(res.units[member_unit[i]].fpos - base);
            f.offset = static_cast<uint32_t>(outcome.offset[i]);
            f.size = static_cast<uint32_t>(member_size(m));
            f.crc = outcome.crc[i];
        }
        records.push_back(make_entry_record(f, m.name, m.comment, m.extra));
        EntryInfo e;
        e.member = i;
        e.size = static_cast<uint32_t>(records.back().size());
        e.fields = f;
        e.unit = member_unit[i];
        res.entries.push_back(e);
        if (records.back().size() > dir_block_max_bytes)
            throw std::invalid_argument("directory record longer than 8192 bytes: " + m.name);
    }
    hf.entry_count = static_cast<uint32_t>(records.size());
    size_t ri = 0;
    do {
        uint32_t limit = plan.entries_per_dir_block;
        int method = plan.lz_directory ? method_lz : method_stored;
        if (plan.policy == BlockPolicy::random) {
            limit = dir_rng() % 2 ? 0 : 1 + static_cast<uint32_t>(dir_rng() % 5);
            method = static_cast<int>(dir_rng() % 2);
        }
        std::vector<uint8_t> body;
        size_t first = ri;
        while (ri < records.size() && (limit == 0 || ri - first < limit) &&
               body.size() + records[ri].size() <= dir_block_max_bytes) {
            res.entries[ri].dir_block = res.dir_blocks.size();
            res.entries[ri].offset_in_block = static_cast<uint32_t>(body.size());
            body.insert(body.end(), records[ri].begin(), records[ri].end());
            ++ri;
        }
        DirBlockInfo d;
        d.fpos = out.pos();
        d.method = method;
        d.unpacked = static_cast<uint32_t>(body.size());
        d.first_entry = first;
        d.entry_count = ri - first;
        std::vector<uint8_t> blk = make_dir_block(body, method, ri == records.size());
        d.size = static_cast<uint32_t>(blk.size());
        if (method == method_stored)
            for (size_t k = first; k < ri; ++k)
                res.entries[k].fpos = d.fpos + dir_block_signature_size + 6 + res.entries[k].offset_in_block;
        out.write(blk);
        res.dir_blocks.push_back(d);
    } while (ri < records.size());

    out.patch(base, make_archive_header(hf));
    return res;
}

}  // namespace oxuw
