// SPDX-License-Identifier: MIT
// LZ block encoder: hash-chain parse with lazy evaluation, then the choice
// of distance alphabets, rows of code lengths or the fixed set by size.
//
// Parse constraints that keep every choice of ndist valid: a match of
// length 2 uses a repeat distance (distance alphabet 1 then always has its
// symbol), and a match of length 3 with an explicit distance reaches at most
// 8192 bytes back (so that alphabet 2 has its symbol when ndist is 3).
// Matches never run across a region switch, which is written before the
// byte at its position.
#include "oxuw/lz_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "oxuw/codelen_writer.h"
#include "oxuw/huffman_builder.h"

namespace oxuw {
namespace {

struct SearchLevel {
    int chain;       // candidates tried per position
    uint32_t nice;   // a match this long ends the search
    uint32_t lazy;   // no lazy look-ahead once a match is this long
    uint32_t good;   // look-ahead searches a quarter of the chain once the match is this long
};

// Level 0 has chain 0, so find never searches and the parse becomes literals only; higher levels
// widen the chain and raise the thresholds.
constexpr SearchLevel search_levels[10] = {
    {0, 0, 0, 0},         {4, 16, 0, 4},        {8, 32, 4, 8},        {16, 32, 8, 8},
    {32, 64, 16, 16},     {64, 128, 32, 16},    {128, 128, 64, 32},   {256, 258, 128, 64},
    {1024, 1024, 258, 128}, {4096, 4096, 1024, 258},
};

// Rough bit costs used to rank candidate matches; the real codes come later.
constexpr int literal_cost = 6;

// The cost is a rough bit count: 8 for the symbol plus distance bits. A repeat adds 2, distances 1
// to 4 add 4, and others add 5 plus the code's extra bits. For example, length 4 at distance 3
// costs 12, and consider scores it 4*6-12 = 12.
int match_cost(uint32_t len, uint32_t dist, bool repeat)
{
    int c = 8;
    // Length extra bits are counted only above 10. Lengths of 259 or more are costed at a flat 15.
    if (len > 10)
        c += len >= 259 ? 15 : length_extra_bits(length_code(len).symbol);
    if (repeat)
        c += 2;
    else if (dist <= 4)
        c += 4;
    else
        c += 5 + distance_code(dist).extra_bits;
    return c;
}

// Eight bytes are compared per step. On a little-endian host, the trailing zero bits of the
// nonzero XOR divided by 8 give the index of the first differing byte.
uint32_t common_length(const uint8_t *a, const uint8_t *b, uint32_t maxlen)
{
    uint32_t n = 0;
    while (n + 8 <= maxlen) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
        n += 8;
    }
    while (n < maxlen && a[n] == b[n])
        ++n;
    return n;
}

struct Candidate {
    uint32_t len = 0;
    uint32_t dist = 0;
    int score = 0;
};

constexpr int max_hash_bits = 20;

// The parser works in absolute positions counted from the start of the history. Block bytes are
// start_..end_-1, so a distance d at position pos may reach back into the history whenever d <=
// pos.
class Parser {
public:
    // allow_len2_ is true for ndist 0 as well as 2 and 3, so an automatic choice may produce
    // length-2 matches. write_lz_symbols then raises ndist to at least 2.
    Parser(const LzBlockInput &in, const LzOptions &opt)
        : buf_(in.data - in.history_len), start_(in.history_len), end_(in.history_len + in.len),
          level_(search_levels[std::clamp(opt.level, 0, 9)]), allow_len2_(opt.ndist != 1)
    {
        // A max_distance of 0, or one above 1<<20, becomes 1<<20.
        max_dist_ = opt.max_distance ? std::min<uint32_t>(opt.max_distance, 1u << 20) : (1u << 20);
        // A short block searches only the nearer part of a long history:
        // indexing all of it would cost far more than the block gains.
        uint32_t window = std::max<uint32_t>(2 * in.len, 0x10000);
        // For example, a 1000-byte block has a window of 65536. At level 6 with 200000 history
        // bytes, indexing starts at 134464, and older positions never enter the chains.
        if (opt.level < 8 && start_ > window)
            inserted_ = start_ - window;
        if (level_.chain > 0) {
            hash_bits_ = 10;
            // The table grows until it has at least half as many heads as indexed positions. For a
            // span of 5000 the loop stops at 12 bits, which is 4096 heads.
            while (hash_bits_ < max_hash_bits && (2u << hash_bits_) < end_ - inserted_)
                ++hash_bits_;
            head_.assign(1u << hash_bits_, -1);
            base_ = inserted_;
            // prev_ has one slot per position from base_ to end_, and each slot holds the next
            // older position with the same hash.
            prev_.assign(end_ - base_, -1);
        }
    }

    // Region switches are emitted before the byte at their offset. The bytes between two switches
    // are parsed as one segment, so no match spans a switch. Several switches at the same offset
    // are all emitted in list order.
    std::vector<LzSymbol> run(const std::vector<LzRegion> &regions)
    {
        std::vector<LzSymbol> out;
        out.reserve((end_ - start_) / 3 + regions.size() + 16);
        insert_until(start_);
        uint32_t pos = start_;
        size_t ri = 0;
        for (;;) {
            // A switch whose position has already been passed means the list was not sorted.
            while (ri < regions.size() && start_ + regions[ri].pos <= pos) {
                if (start_ + regions[ri].pos < pos)
                    throw std::invalid_argument("region switches out of order");
                out.push_back(region_symbol(regions[ri].delta));
                ++ri;
            }
            if (pos >= end_)
                break;
            uint32_t seg_end = ri < regions.size() ? start_ + regions[ri].pos : end_;
            if (seg_end > end_)
                throw std::invalid_argument("region switch beyond the block");
            parse_segment(pos, seg_end, out);
            pos = seg_end;
        }
        if (ri != regions.size())
            throw std::invalid_argument("region switch at or beyond the block's end");
        return out;
    }

private:
    // The hash reads three bytes, so p+2 must lie inside the buffer. It multiplies them into a
    // 32-bit value and keeps its top hash_bits_ bits.
    uint32_t hash_at(uint32_t p) const
    {
        uint32_t v = static_cast<uint32_t>(buf_[p]) | static_cast<uint32_t>(buf_[p + 1]) << 8 |
                     static_cast<uint32_t>(buf_[p + 2]) << 16;
        return (v * 2654435761u) >> (32 - hash_bits_);
    }

    // This links every not-yet-indexed position below limit at the head of its hash chain, which
    // keeps each chain ordered from newest to oldest. At level 0 it only moves inserted_ forward.
    void insert_until(uint32_t limit)
    {
        if (level_.chain == 0) {
            inserted_ = limit;
            return;
        }
        // The last two positions of the block are never hashed, because their three-byte key would
        // read past end_. For example, if end_ is 100, positions 98 and 99 stay out of the chains.
        uint32_t stop = std::min(limit, end_ >= 2 ? end_ - 2 : 0);
        for (uint32_t p = inserted_; p < stop; ++p) {
            uint32_t h = hash_at(p);
            prev_[p - base_] = head_[h];
            head_[h] = static_cast<int32_t>(p);
        }
        // inserted_ never moves backwards. It may already lie beyond limit when the constructor
        // skipped older history.
        if (limit > inserted_)
            inserted_ = limit;
    }

    // A candidate wins only with a strictly higher score than best. best starts at score 0, so a
    // match must beat coding its bytes as literals. For example, a length-2 repeat scores 12-10 =
    // 2 and is accepted when allowed.
    void consider(Candidate &best, uint32_t len, uint32_t dist, bool repeat) const
    {
        if (len < 2)
            return;
        if (len == 2 && !(repeat && allow_len2_))
            return;
        if (len == 3 && !repeat && dist > 8192)
            return;
        int score = static_cast<int>(len) * literal_cost - match_cost(len, dist, repeat);
        if (score > best.score) {
            best.len = len;
            best.dist = dist;
            best.score = score;
        }
    }

    // The two repeat distances are tried first because they are cheapest to code. The hash chain
    // is then walked for explicit distances within max_dist_, trying at most chain candidates.
    Candidate find(uint32_t pos, uint32_t maxlen, int chain) const
    {
        Candidate best;
        if (maxlen < 2 || level_.chain == 0)
            return best;
        maxlen = std::min(maxlen, max_match);
        const uint8_t *cur = buf_ + pos;
        for (uint32_t d : {rep_.last, rep_.prev}) {
            if (d != 0 && d <= pos && d <= max_dist_) {
                uint32_t l = common_length(cur, cur - d, maxlen);
                consider(best, l, d, true);
            }
        }
        // No chain search happens once a repeat already reaches nice, or when fewer than three
        // bytes remain, since the hash needs three bytes.
        if (best.len >= level_.nice || maxlen < 3 || pos + 2 >= end_)
            return best;
        uint32_t minpos = pos > max_dist_ ? pos - max_dist_ : 0;
        int32_t cand = head_[hash_at(pos)];
        uint32_t longest = best.len;
        while (cand >= 0 && static_cast<uint32_t>(cand) >= minpos && chain-- > 0) {
            const uint8_t *src = buf_ + cand;
            // As a quick filter, a candidate that is to beat the longest match so far must also
            // match at index longest. That byte and the first two are checked before the full
            // comparison.
            if (src[longest < maxlen ? longest : 0] == cur[longest < maxlen ? longest : 0] && src[0] == cur[0] &&
                src[1] == cur[1]) {
                uint32_t l = common_length(cur, src, maxlen);
                // Equal lengths of 3 or more are still scored, because consider ranks by score
                // rather than by length.
                if (l > longest || (l == longest && l >= 3)) {
                    consider(best, l, pos - static_cast<uint32_t>(cand), false);
                    if (l > longest)
                        longest = l;
                    if (l >= level_.nice || l >= maxlen)
                        break;
                }
            }
            // Every position in a chain is at least base_, because only indexed positions are ever
            // linked.
            cand = prev_[static_cast<uint32_t>(cand) - base_];
        }
        return best;
    }

    // The distance becomes its symbol through rep_, the same state find reads for its repeat
    // candidates. This is why matches must be emitted in parse order.
    void emit_match(const Candidate &c, std::vector<LzSymbol> &out)
    {
        SymbolCode dc = rep_.choose(c.dist);
        out.push_back(match_symbol(c.len, dc.symbol, dc.extra));
    }

    void parse_segment(uint32_t pos, uint32_t seg_end, std::vector<LzSymbol> &out)
    {
        insert_until(pos);
        Candidate cur = find(pos, seg_end - pos, level_.chain);
        while (pos < seg_end) {
            if (cur.len == 0) {
                out.push_back(literal_symbol(buf_[pos]));
                ++pos;
                insert_until(pos);
                cur = find(pos, seg_end - pos, level_.chain);
                continue;
            }
            // Lazy evaluation looks one byte ahead while the current match is shorter than lazy.
            // If the next position scores higher, one literal is emitted and that match is taken
            // instead. At level 6, a 40-byte match looks ahead with 128/4 = 32 candidates.
            if (cur.len < level_.lazy && pos + 1 < seg_end) {
                insert_until(pos + 1);
                int chain = cur.len >= level_.good ? level_.chain / 4 : level_.chain;
                Candidate next = find(pos + 1, seg_end - pos - 1, chain);
                if (next.score > cur.score) {
                    out.push_back(literal_symbol(buf_[pos]));
                    ++pos;
                    cur = next;
                    continue;
                }
            }
            emit_match(cur, out);
            pos += cur.len;
            // The bytes covered by the match are indexed before the next search, so later matches
            // can point into them.
            insert_until(pos);
            cur = find(pos, seg_end - pos, level_.chain);
        }
    }

    const uint8_t *buf_;
    uint32_t start_, end_;
    SearchLevel level_;
    bool allow_len2_;
    uint32_t max_dist_ = 0;
    std::vector<int32_t> head_, prev_;
    uint32_t inserted_ = 0;   // positions below this are in the hash chains (or never will be)
    int hash_bits_ = max_hash_bits;
    uint32_t base_ = 0;       // first position indexed; prev_ is indexed from it
    RepeatDistances rep_;
};

// ---- Coding of a parse -------------------------------------------------------

struct Stats {
    // These are frequencies of the main symbols and of each of the three distance alphabets. The
    // alphabet a match falls into depends on ndist.
    std::array<uint32_t, main_symbols> main{};
    std::array<std::array<uint32_t, 42>, 3> dist{};

    void add(const LzSymbol &s, int ndist)
    {
        ++main[s.main];
        if (s.is_match())
            ++dist[static_cast<size_t>(s.alphabet(ndist))][s.dsym];
    }
    void merge(const Stats &o)
    {
        for (size_t i = 0; i < main.size(); ++i)
            main[i] += o.main[i];
        for (size_t t = 0; t < 3; ++t)
            for (size_t i = 0; i < 42; ++i)
                dist[t][i] += o.dist[t][i];
    }
};

// A row is laid out as the main lengths followed by each distance alphabet at its offset.
// with_switch adds one count to the row-switch symbol so it gets a code even though the parse
// contains no switches.
std::vector<uint8_t> row_lengths(const Stats &st, int ndist, bool with_switch)
{
    std::vector<uint8_t> row(static_cast<size_t>(row_stride(ndist)), 0);
    std::array<uint32_t, main_symbols> mf = st.main;
    if (with_switch)
        mf[sym_row_switch] += 1;
    std::vector<uint8_t> ml = build_code_lengths(mf.data(), main_symbols, 16);
    std::copy(ml.begin(), ml.end(), row.begin());
    for (int t = 0; t < ndist; ++t) {
        std::vector<uint8_t> dl = build_code_lengths(st.dist[static_cast<size_t>(t)].data(), dist_alphabet_size[t], 16);
        std::copy(dl.begin(), dl.end(), row.begin() + dist_alphabet_offset[t]);
    }
    return row;
}

// Bits of the symbols' codes (extra fields excluded: they do not depend on
// the choice of codes).
uint64_t code_bits(const Stats &st, const uint8_t *row, int ndist)
{
    uint64_t bits = 0;
    for (int i = 0; i < main_symbols; ++i)
        bits += static_cast<uint64_t>(st.main[static_cast<size_t>(i)]) * row[i];
    for (int t = 0; t < ndist; ++t)
        for (int i = 0; i < dist_alphabet_size[t]; ++i)
            bits += static_cast<uint64_t>(st.dist[static_cast<size_t>(t)][static_cast<size_t>(i)]) *
                    row[dist_alphabet_offset[t] + i];
    return bits;
}

// Estimated size of a segment coded with a row of its own.
uint64_t segment_cost(const Stats &st, int ndist)
{
    // The cost is the row's code bits plus three quarters of the bits for sending this row as a
    // one-row code-length set.
    std::vector<uint8_t> row = row_lengths(st, ndist, true);
    return code_bits(st, row.data(), ndist) + code_length_set_bits(row.data(), row_stride(ndist), 1) * 3 / 4;
}

Stats stats_of(const std::vector<LzSymbol> &syms, size_t b, size_t e, int ndist)
{
    Stats st;
    for (size_t i = b; i < e; ++i)
        st.add(syms[i], ndist);
    return st;
}

// Row boundaries: indexes of the symbols before which a row switch goes.
std::vector<size_t> choose_rows(const std::vector<LzSymbol> &syms, int ndist, int forced_rows)
{
    // For a forced row count, the bounds split the symbols evenly. For example, 10 symbols in 3
    // rows give bounds 3 and 6, and the count is capped at the number of symbols.
    const size_t n = syms.size();
    std::vector<size_t> bounds;
    if (forced_rows > 0) {
        size_t rows = std::min<size_t>(static_cast<size_t>(forced_rows), std::max<size_t>(n, 1));
        for (size_t r = 1; r < rows; ++r)
            bounds.push_back(n * r / rows);
        return bounds;
    }
    // Chunks hold at least 4096 symbols and are large enough that there are no more than max_rows
    // of them. A parse of fewer than two chunks stays in one row.
    size_t chunk = std::max<size_t>(4096, (n + max_rows - 1) / max_rows);
    if (n < 2 * chunk)
        return bounds;
    struct Seg {
        size_t begin, end;
        Stats st;
        uint64_t cost;
    };
    std::vector<Seg> segs;
    for (size_t b = 0; b < n; b += chunk) {
        size_t e = std::min(n, b + chunk);
        Stats st = stats_of(syms, b, e, ndist);
        segs.push_back({b, e, st, segment_cost(st, ndist)});
    }
    // Merge the adjacent pair that saves most until no merge saves anything.
    std::vector<int64_t> gain(segs.size(), 0);
    // The gain of a pair is the estimated cost of the two segments apart minus the cost of them
    // merged. It is negative when separate rows pay off.
    auto pair_gain = [&](size_t i) {
        Stats m = segs[i].st;
        m.merge(segs[i + 1].st);
        return static_cast<int64_t>(segs[i].cost + segs[i + 1].cost) - static_cast<int64_t>(segment_cost(m, ndist));
    };
    for (size_t i = 0; i + 1 < segs.size(); ++i)
        gain[i] = pair_gain(i);
    // The scan covers pairs 0..size-2 only, so the last slot of gain is never read.
    while (segs.size() > 1) {
        size_t best = 0;
        for (size_t i = 1; i + 1 < segs.size(); ++i)
            if (gain[i] > gain[best])
                best = i;
        if (gain[best] <= 0)
            break;
        segs[best].st.merge(segs[best + 1].st);
        segs[best].end = segs[best + 1].end;
        segs[best].cost = segment_cost(segs[best].st, ndist);
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        gain.erase(gain.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        // A merge changes only the gains of the merged segment and its left neighbour, so only
        // those two are recomputed.
        if (best + 1 < segs.size())
            gain[best] = pair_gain(best);
        if (best > 0)
            gain[best - 1] = pair_gain(best - 1);
    }
    for (size_t i = 1; i < segs.size(); ++i)
        bounds.push_back(segs[i].begin);
    return bounds;
}

struct RowPlan {
    std::vector<size_t> bounds;
    std::vector<uint8_t> rows;  // nrows x stride
    uint64_t bits = 0;          // header set + codes (extra fields excluded)
};

// Each row except the last gives the switch symbol a code, and the plan counts that code's length
// once per boundary. The code-length set for all rows is then added.
RowPlan build_row_plan(const std::vector<LzSymbol> &syms, int ndist, std::vector<size_t> bounds)
{
    RowPlan p;
    p.bounds = std::move(bounds);
    const size_t stride = static_cast<size_t>(row_stride(ndist));
    size_t nrows = p.bounds.size() + 1;
    size_t b = 0;
    for (size_t r = 0; r < nrows; ++r) {
        size_t e = r < p.bounds.size() ? p.bounds[r] : syms.size();
        Stats st = stats_of(syms, b, e, ndist);
        std::vector<uint8_t> row = row_lengths(st, ndist, r + 1 < nrows);
        p.bits += code_bits(st, row.data(), ndist) + (r + 1 < nrows ? row[sym_row_switch] : 0);
        p.rows.insert(p.rows.end(), row.begin(), row.end());
        b = e;
    }
    p.bits += code_length_set_bits(p.rows.data(), static_cast<int>(stride), static_cast<int>(nrows));
    return p;
}

bool has_len2(const std::vector<LzSymbol> &syms)
{
    for (const LzSymbol &s : syms)
        if (s.len_class == 2)
            return true;
    return false;
}

}  // namespace

// Region offsets are checked here, before any parsing. Deltas above 7 are rejected.
std::vector<LzSymbol> parse_lz_block(const LzBlockInput &in, const LzOptions &opt)
{
    if (in.len > 0 && in.data == nullptr)
        throw std::invalid_argument("LZ block without data");
    for (const LzRegion &r : in.regions)
        if (r.pos >= in.len || r.delta > 7)
            throw std::invalid_argument("region switch at or beyond the block's end, or delta above 7");
    Parser parser(in, opt);
    return parser.run(in.regions);
}

LzBlockStats write_lz_symbols(BitWriter &out, const std::vector<LzSymbol> &syms, const LzBlockInput &in,
                              const LzOptions &opt)
{
    LzBlockStats stats;
    const size_t bit0 = out.bit_count();
    const bool len2 = has_len2(syms);
    if (len2 && opt.ndist == 1)
        throw std::invalid_argument("length-2 matches need ndist 2 or 3");
    uint32_t regions = 0;
    for (const LzSymbol &s : syms) {
        // Region switches are counted by their main symbol, and a block may hold at most 1024 of
        // them.
        if (s.main == sym_region && ++regions > 1024)
            throw std::invalid_argument("more than 1024 region switches in one block");
        if (s.is_match()) {
            ++stats.matches;
            // Distance symbols 0 and 1 are counted as repeat matches.
            if (s.dsym <= 1)
                ++stats.repeat_matches;
            if (s.len_class == 3 && s.dsym > 27 && opt.ndist == 3)
                throw std::invalid_argument("length-3 match beyond the reach of alphabet 2");
        } else if (s.main < 256) {
            ++stats.literals;
        }
    }
    // reach, the number of bytes the reader holds by the block's end, is passed to the fixed set.
    const int32_t reach = static_cast<int32_t>(in.history_len + in.len);
    const int small_ndist = len2 ? 2 : 1;

    // Candidates: the fixed set, one transmitted row, several rows.
    int ndist = opt.ndist;
    // With ndist chosen automatically, the smallest ndist the parse allows is used. Three
    // alphabets are tried only when no length-3 match uses a distance symbol above 27, and they
    // are kept only if they save more than 40 code bits.
    if (ndist == 0) {
        ndist = small_ndist;
        if (opt.fixed != 1) {
            bool len3_ok = true;
            for (const LzSymbol &s : syms)
                if (s.len_class == 3 && s.dsym > 27)
                    len3_ok = false;
            if (len3_ok) {
                Stats a = stats_of(syms, 0, syms.size(), small_ndist);
                Stats b = stats_of(syms, 0, syms.size(), 3);
                std::vector<uint8_t> ra = row_lengths(a, small_ndist, false);
                std::vector<uint8_t> rb = row_lengths(b, 3, false);
                if (code_bits(b, rb.data(), 3) + 40 < code_bits(a, ra.data(), small_ndist))
                    ndist = 3;
            }
        }
    }

    bool use_fixed = opt.fixed == 1;
    RowPlan plan;
    if (!use_fixed) {
        // A forced row count goes straight to choose_rows. Otherwise a single row is planned
        // first, and the automatic split replaces it only if its total bits are smaller.
        plan = build_row_plan(syms, ndist, opt.rows > 0 ? choose_rows(syms, ndist, opt.rows)
                                                         : std::vector<size_t>());
        if (opt.rows == 0) {
            std::vector<size_t> bounds = choose_rows(syms, ndist, 0);
            if (!bounds.empty()) {
                RowPlan multi = build_row_plan(syms, ndist, bounds);
                if (multi.bits < plan.bits)
                    plan = std::move(multi);
            }
        }
        if (opt.fixed == -1) {
            // The fixed set cannot carry ndist 3, so it is compared with the smaller alphabet
            // count. It wins a tie, since only its code bits are compared against the plan's
            // header plus code bits.
            int fndist = ndist == 3 ? small_ndist : ndist;
            auto fl = fixed_code_lengths(reach);
            Stats st = stats_of(syms, 0, syms.size(), fndist);
            if (code_bits(st, fl.data(), fndist) <= plan.bits) {
                use_fixed = true;
                ndist = fndist;
            }
        }
    } else if (ndist == 3) {
        // This is reached only when the options force both the fixed set and three alphabets.
        throw std::invalid_argument("the fixed set cannot go with ndist 3");
    }

    if (use_fixed) {
        LzWriter w = LzWriter::fixed(out, ndist, reach);
        w.write_header();
        for (const LzSymbol &s : syms)
            w.put(s);
        stats.nrows = 0;
    } else {
        LzWriter w(out, ndist, std::move(plan.rows));
        w.write_header();
        size_t bi = 0;
        for (size_t i = 0; i < syms.size(); ++i) {
            // A bound equal to i puts the row switch in front of symbol i, which matches the
            // segments whose statistics built each row.
            if (bi < plan.bounds.size() && plan.bounds[bi] == i) {
                w.row_switch();
                ++bi;
            }
            w.put(syms[i]);
        }
        stats.nrows = w.nrows();
    }
    stats.ndist = ndist;
    // The reported size covers only what this call wrote after the bits already in out.
    stats.bits = out.bit_count() - bit0;
    return stats;
}

LzBlockStats encode_lz_payload(BitWriter &out, const LzBlockInput &in, const LzOptions &opt)
{
    std::vector<LzSymbol> syms = parse_lz_block(in, opt);
    return write_lz_symbols(out, syms, in, opt);
}

}  // namespace oxuw
