// SPDX-License-Identifier: MIT
// Block-sorting block encoder: suffix sorting by induced sorting, the
// transform with its sentinel, move-to-front with run digits, Huffman tables
// refined over 50-symbol groups, and the byte placement that the reader's
// alignment after its tables requires (see bwt_encoder.h).
#include "oxuw/bwt_encoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "oxuw/codelen_writer.h"
#include "oxuw/huffman_builder.h"

namespace oxuw {

namespace {

constexpr int alphabet_size = 258;   // 0, 1 run digits; 2..256 list positions 1..255; 257 sentinel
constexpr int sentinel_symbol = 257;
constexpr int group_size = 50;
constexpr int max_tables = 6;
constexpr int max_code_length = 16;
constexpr int header_bits = 45;      // method 4, lastblock 1, blocklen 20, nextpos 20

// ---- Suffix sorting ---------------------------------------------------------
//
// Induced sorting over s[0 .. n), whose last symbol is a unique 0 that is
// smaller than every other symbol; symbols are below k.  sa gets the n
// suffixes in increasing order.  The reduced problem of the LMS substrings
// is stored in the upper part of sa itself (there are at most n/2 of them).

template <typename Symbol>
void induce(const Symbol *s, int32_t *sa, int32_t n, const std::vector<uint8_t> &stype,
            const std::vector<int32_t> &counts, std::vector<int32_t> &bucket)
{
    // L-type suffixes, left to right from the bucket starts.
    int32_t sum = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
        bucket[c] = sum;
        sum += counts[c];
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = sa[i] - 1;
        if (sa[i] > 0 && !stype[j])
            sa[bucket[s[j]]++] = j;
    }
    // S-type suffixes, right to left from the bucket ends.
    sum = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
        sum += counts[c];
        bucket[c] = sum;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        int32_t j = sa[i] - 1;
        if (sa[i] > 0 && stype[j])
            sa[--bucket[s[j]]] = j;
    }
}

template <typename Symbol>
void sais(const Symbol *s, int32_t *sa, int32_t n, int32_t k)
{
    if (n == 1) {
        sa[0] = 0;
        return;
    }
    std::vector<uint8_t> stype(n);  // 1 where the suffix is S-type (smaller than its successor)
    stype[n - 1] = 1;
    for (int32_t i = n - 2; i >= 0; --i)
        stype[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && stype[i + 1]);
    auto is_lms = [&](int32_t i) { return i > 0 && stype[i] && !stype[i - 1]; };

    std::vector<int32_t> counts(k, 0), bucket(k);
    for (int32_t i = 0; i < n; ++i)
        ++counts[s[i]];
    auto set_ends = [&]() {
        int32_t sum = 0;
        for (int32_t c = 0; c < k; ++c) {
            sum += counts[c];
            bucket[c] = sum;
        }
    };

    // Stage 1: sort the LMS substrings.
    std::fill(sa, sa + n, -1);
    set_ends();
    for (int32_t i = 1; i < n; ++i)
        if (is_lms(i))
            sa[--bucket[s[i]]] = i;
    induce(s, sa, n, stype, counts, bucket);

    int32_t m = 0;  // number of LMS suffixes, now sorted by their substrings in sa[0 .. m)
    for (int32_t i = 0; i < n; ++i)
        if (is_lms(sa[i]))
            sa[m++] = sa[i];

    // Name the substrings: equal substrings share a name.  LMS positions are
    // at least two apart, so pos / 2 indexes the name slots uniquely.
    std::fill(sa + m, sa + n, -1);
    int32_t names = 0;
    int32_t prev = -1;
    for (int32_t i = 0; i < m; ++i) {
        int32_t pos = sa[i];
        bool differs = prev < 0;
        for (int32_t d = 0; !differs; ++d) {
            if (s[pos + d] != s[prev + d] || stype[pos + d] != stype[prev + d])
                differs = true;
            else if (d > 0 && (is_lms(pos + d) || is_lms(prev + d)))
                break;
        }
        if (differs) {
            ++names;
            prev = pos;
        }
        sa[m + pos / 2] = names - 1;
    }
    int32_t *reduced = sa + n - m;
    for (int32_t i = n - 1, j = n - 1; i >= m; --i)
        if (sa[i] >= 0)
            sa[j--] = sa[i];

    // Stage 2: sort the LMS suffixes, recursively when names repeat.
    if (names < m) {
        sais(reduced, sa, m, names);
    } else {
        for (int32_t i = 0; i < m; ++i)
            sa[reduced[i]] = i;
    }

    // Stage 3: induce every suffix from the sorted LMS suffixes.
    for (int32_t i = 1, j = 0; i < n; ++i)
        if (is_lms(i))
            reduced[j++] = i;
    for (int32_t i = 0; i < m; ++i)
        sa[i] = reduced[sa[i]];
    std::fill(sa + m, sa + n, -1);
    set_ends();
    for (int32_t i = m - 1; i >= 0; --i) {
        int32_t j = sa[i];
        sa[i] = -1;
        sa[--bucket[s[j]]] = j;
    }
    induce(s, sa, n, stype, counts, bucket);
}

// ---- Move-to-front and run digits -------------------------------------------

void append_run(std::vector<uint16_t> &symbols, uint32_t run)
{
    // Bijective base 2, lowest digit first: digit 1 is symbol 0, digit 2 symbol 1.
    while (run > 0) {
        if (run & 1) {
            symbols.push_back(0);
            run = (run - 1) / 2;
        } else {
            symbols.push_back(1);
            run = (run - 2) / 2;
        }
    }
}

std::vector<uint16_t> mtf_symbols(const std::vector<uint8_t> &last, size_t sentinel_row)
{
    std::vector<uint16_t> symbols;
    symbols.reserve(last.size() / 2 + 16);
    std::array<uint8_t, 256> list;
    for (int i = 0; i < 256; ++i)
        list[i] = static_cast<uint8_t>(i);
    uint32_t run = 0;  // pending copies of list[0]
    for (size_t row = 0; row < last.size(); ++row) {
        if (row == sentinel_row) {
            append_run(symbols, run);
            run = 0;
            symbols.push_back(sentinel_symbol);
            continue;
        }
        uint8_t b = last[row];
        if (list[0] == b) {
            ++run;
            continue;
        }
        append_run(symbols, run);
        run = 0;
        int j = 1;
        uint8_t carried = list[0];
        while (list[j] != b) {
            std::swap(carried, list[j]);
            ++j;
        }
        list[j] = carried;
        list[0] = b;
        symbols.push_back(static_cast<uint16_t>(j + 1));
    }
    append_run(symbols, run);
    return symbols;
}

// ---- Table selection -------------------------------------------------------

struct TablePlan {
    int count = 0;
    std::vector<std::array<uint8_t, alphabet_size>> lengths;
    std::vector<uint8_t> selectors;  // table of each group
    size_t bits = 0;                 // cost of tables, selectors and symbols
};

// Cost in bits of coding the group selectors by move-to-front and unary.
size_t selector_bits(const std::vector<uint8_t> &selectors)
{
    std::array<uint8_t, max_tables> list = {0, 1, 2, 3, 4, 5};
    size_t bits = 0;
    for (uint8_t t : selectors) {
        int k = 0;
        while (list[k] != t)
            ++k;
        std::rotate(list.begin(), list.begin() + k, list.begin() + k + 1);
        bits += static_cast<size_t>(k) + 1;
    }
    return bits;
}

TablePlan plan_tables(const std::vector<uint16_t> &symbols, int ntables, int passes)
{
    size_t ngroups = (symbols.size() + group_size - 1) / group_size;
    std::array<uint32_t, alphabet_size> total{};
    for (uint16_t s : symbols)
        ++total[s];

    // Costs per table: 0/15 pseudo lengths over contiguous symbol ranges of
    // about equal frequency to start from, code lengths afterwards.  A
    // symbol without a code costs more than any group can cost with a table
    // that has all of its symbols, so such tables are never chosen.
    constexpr uint16_t absent_cost = 1000;
    std::vector<std::array<uint16_t, alphabet_size>> cost(ntables);
    {
        size_t remaining = symbols.size();
        int s = 0;
        for (int t = 0; t < ntables; ++t) {
            size_t target = remaining / static_cast<size_t>(ntables - t);
            size_t taken = 0;
            int first = s;
            while (s < alphabet_size && (taken < target || t == ntables - 1))
                taken += total[s++];
            remaining -= taken;
            for (int c = 0; c < alphabet_size; ++c)
                cost[t][c] = (c >= first && c < s) ? 0 : 15;
        }
    }

    TablePlan plan;
    plan.selectors.assign(ngroups, 0);
    std::vector<std::array<uint32_t, alphabet_size>> freq(ntables);
    std::vector<std::array<uint8_t, alphabet_size>> lengths(ntables);
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        for (auto &f : freq)
            f.fill(0);
        for (size_t g = 0; g < ngroups; ++g) {
            size_t begin = g * group_size;
            size_t end = std::min(begin + group_size, symbols.size());
            uint32_t best_cost = UINT32_MAX;
            int best = 0;
            for (int t = 0; t < ntables; ++t) {
                uint32_t c = 0;
                for (size_t i = begin; i < end; ++i)
                    c += cost[t][symbols[i]];
                if (c < best_cost) {
                    best_cost = c;
                    best = t;
                }
            }
            plan.selectors[g] = static_cast<uint8_t>(best);
            for (size_t i = begin; i < end; ++i)
                ++freq[best][symbols[i]];
        }
        for (int t = 0; t < ntables; ++t) {
            std::vector<uint8_t> len = build_code_lengths(freq[t].data(), alphabet_size, max_code_length);
            std::copy(len.begin(), len.end(), lengths[t].begin());
            for (int c = 0; c < alphabet_size; ++c)
                cost[t][c] = lengths[t][c] ? lengths[t][c] : absent_cost;
        }
    }

    // Drop tables that no group uses; renumber the rest in order.
    std::array<int, max_tables> renumber;
    renumber.fill(-1);
    for (uint8_t t : plan.selectors)
        renumber[t] = 0;
    for (int t = 0; t < ntables; ++t) {
        if (renumber[t] < 0)
            continue;
        renumber[t] = plan.count++;
        plan.lengths.push_back(lengths[t]);
    }
    if (plan.count == 0) {  // no groups at all cannot happen (the sentinel is always coded)
        plan.count = 1;
        plan.lengths.push_back(lengths[0]);
    }
    for (uint8_t &t : plan.selectors)
        t = static_cast<uint8_t>(renumber[t]);

    plan.bits = 8 + 3 + selector_bits(plan.selectors);
    for (const auto &len : plan.lengths)
        plan.bits += code_length_set_bits(len.data(), alphabet_size, 1);
    for (size_t g = 0; g < ngroups; ++g) {
        const auto &len = plan.lengths[plan.selectors[g]];
        size_t end = std::min((g + 1) * group_size, symbols.size());
        for (size_t i = g * group_size; i < end; ++i)
            plan.bits += len[symbols[i]];
    }
    return plan;
}

// ---- Replay of the reader over the header and tables ------------------------

// The reader's bit accumulator, fed from the bytes already written.  Bytes
// past the end of what is written read as 0: they are only fetched here,
// never interpreted, because a peek decides nothing from bits beyond the
// field or code being read.
struct ReaderReplay {
    const std::vector<uint8_t> &bytes;
    size_t next;            // index of the next byte to fetch
    uint32_t bitbuf = 0;    // accumulator, next bit at bit 0
    int bitpos = 0;         // valid bits in bitbuf
    size_t consumed = 0;    // bits dropped since the block header's first byte

    uint32_t peek(int n)
    {
        if (bitpos >= n)
            return bitbuf;
        while (bitpos <= 24) {
            uint32_t b = next < bytes.size() ? bytes[next] : 0;
            ++next;
            bitbuf += b << bitpos;
            bitpos += 8;
        }
        return bitbuf;
    }
    void drop(int n)
    {
        bitbuf >>= n;
        bitpos -= n;
        consumed += static_cast<size_t>(n);
    }
    uint32_t read(int n)
    {
        uint32_t v = peek(n) & ((uint32_t{1} << n) - 1);
        drop(n);
        return v;
    }
};

[[noreturn]] void replay_mismatch(const char *what)
{
    throw std::logic_error(std::string("bwt encoder: replay of the reader disagrees: ") + what);
}

// Reads one code-length set of one row of 258 lengths exactly as the reader
// does (5-bit pre-code values, pre-code symbols peeked with 6 bits and, for
// codes longer than 6, with 16) and checks that it holds `expected`.
void replay_length_set(ReaderReplay &rd, const std::array<uint8_t, alphabet_size> &expected)
{
    constexpr int precode_size = 21;
    constexpr int precode_width = 6;
    std::array<uint8_t, precode_size> plen{};
    int index = 0, step = 1;
    while (index < precode_size) {
        uint32_t v = rd.read(5);
        if (v <= 1) {
            index += step << v;
            step *= 2;
        } else if (v <= 17) {
            plen[index++] = static_cast<uint8_t>(v - 1);
            step = 1;
        } else {
            replay_mismatch("pre-code length value out of range");
        }
    }
    const std::vector<uint32_t> pcode = canonical_codes(plen.data(), precode_size);

    auto decode = [&]() {
        uint32_t bits = rd.peek(precode_width);
        for (int s = 0; s < precode_size; ++s) {
            int l = plen[s];
            if (l != 0 && l <= precode_width && (bits & ((1u << l) - 1)) == pcode[s]) {
                rd.drop(l);
                return s;
            }
        }
        bits = rd.peek(16);
        for (int s = 0; s < precode_size; ++s) {
            int l = plen[s];
            if (l > precode_width && (bits & ((1u << l) - 1)) == pcode[s]) {
                rd.drop(l);
                return s;
            }
        }
        replay_mismatch("pre-code symbol without a code");
    };

    std::array<uint8_t, alphabet_size> got{};
    int pos = 0, last = 0, zero_mul = 1, repeat_mul = 1;
    while (pos < alphabet_size) {
        int s = decode();
        if (s <= 16) {
            last += s;
            if (last > 16)
                last -= 17;
            got[pos++] = static_cast<uint8_t>(last);
            zero_mul = repeat_mul = 1;
        } else if (s <= 18) {
            int n = zero_mul << (s - 17);
            for (; n > 0 && pos < alphabet_size; --n)
                got[pos++] = 0;
            zero_mul *= 2;
            repeat_mul = 1;
        } else {
            int n = repeat_mul << (s - 19);
            for (; n > 0 && pos < alphabet_size; --n)
                got[pos++] = static_cast<uint8_t>(last);
            repeat_mul *= 2;
            zero_mul = 1;
        }
    }
    if (got != expected)
        replay_mismatch("code lengths differ from the table written");
}

// Bit sink for the group data, far faster than bit-at-a-time appending.
struct FastBits {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;   // pending bits, first at bit 0
    int nacc = 0;       // number of pending bits, < 8 between calls
    size_t bits = 0;    // total bits put

    void put(uint32_t value, int n)
    {
        acc |= static_cast<uint64_t>(value) << nacc;
        nacc += n;
        bits += static_cast<size_t>(n);
        while (nacc >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            nacc -= 8;
        }
    }
    void flush()
    {
        if (nacc > 0)
            bytes.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        nacc = 0;
    }
};

}  // namespace

void build_suffix_array(const uint8_t *data, size_t n, std::vector<int32_t> &sa)
{
    if (n > bwt_max_block * 16)
        throw std::invalid_argument("build_suffix_array: input too large");
    std::vector<uint16_t> s(n + 1);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint16_t>(data[i] + 1);
    s[n] = 0;
    sa.assign(n + 1, 0);
    sais(s.data(), sa.data(), static_cast<int32_t>(n + 1), 257);
}

size_t bwt_forward(const uint8_t *data, size_t n, std::vector<uint8_t> &last)
{
    std::vector<int32_t> sa;
    build_suffix_array(data, n, sa);
    last.assign(n + 1, 0);
    size_t sentinel_row = 0;
    for (size_t r = 0; r <= n; ++r) {
        if (sa[r] == 0)
            sentinel_row = r;
        else
            last[r] = data[sa[r] - 1];
    }
    return sentinel_row;
}

void encode_bwt_block(BitWriter &out, const uint8_t *data, size_t len, const BwtOptions &options)
{
    if (len > bwt_max_block)
        throw std::invalid_argument("encode_bwt_block: block longer than 1048575 bytes");
    if (out.bit_count() < header_bits || (out.bit_count() - header_bits) % 8 != 0)
        throw std::invalid_argument("encode_bwt_block: out must end with a 45-bit block header "
                                    "that starts on a byte boundary");
    const size_t header_byte = (out.bit_count() - header_bits) / 8;

    // The reader adds the bias to every byte after the inverse transform;
    // the transform is taken of the bytes it will see before that.
    std::vector<uint8_t> stored(data, data + len);
    for (uint8_t &b : stored)
        b = static_cast<uint8_t>(b - options.bias);
    std::vector<uint8_t> last;
    size_t sentinel_row = bwt_forward(stored.data(), len, last);
    stored.clear();
    stored.shrink_to_fit();
    std::vector<uint16_t> symbols = mtf_symbols(last, sentinel_row);
    last.clear();
    last.shrink_to_fit();

    // Small blocks try every table count; large ones use all tables allowed.
    int most = std::clamp(options.max_tables, 1, max_tables);
    size_t ngroups = (symbols.size() + group_size - 1) / group_size;
    int fewest = ngroups <= 100 ? 1 : most;
    TablePlan plan;
    for (int t = most; t >= fewest; --t) {
        TablePlan candidate = plan_tables(symbols, t, options.refine_passes);
        if (plan.count == 0 || candidate.bits < plan.bits)
            plan = std::move(candidate);
    }

    // Payload header and tables, straight into the stream.
    out.put(options.bias, 8);
    out.put(static_cast<uint32_t>(plan.count), 3);
    for (const auto &len_row : plan.lengths)
        write_code_length_set(out, len_row.data(), alphabet_size, 1);

    // Where does the reader stand after the tables?
    ReaderReplay rd{out.bytes(), header_byte};
    rd.read(4);
    rd.read(1);
    rd.read(20);
    rd.read(20);
    rd.read(8);
    rd.read(3);
    for (const auto &len_row : plan.lengths)
        replay_length_set(rd, len_row);
    if (rd.consumed != out.bit_count() - header_byte * 8)
        replay_mismatch("the tables' bit count");
    // The reader keeps the whole bytes it fetched beyond the tables' last
    // partial byte; they carry the first group bits.  The rest of that
    // partial byte is dropped and must be zero.
    const int lead_bytes = rd.bitpos / 8;

    // Groups.
    FastBits groups;
    groups.bytes.reserve(symbols.size() + 64);
    std::vector<std::array<uint32_t, alphabet_size>> codes(plan.count);
    for (int t = 0; t < plan.count; ++t) {
        std::vector<uint32_t> c = canonical_codes(plan.lengths[t].data(), alphabet_size);
        std::copy(c.begin(), c.end(), codes[t].begin());
    }
    std::array<uint8_t, max_tables> list = {0, 1, 2, 3, 4, 5};
    for (size_t g = 0; g < ngroups; ++g) {
        int t = plan.selectors[g];
        int k = 0;
        while (list[k] != t)
            ++k;
        std::rotate(list.begin(), list.begin() + k, list.begin() + k + 1);
        groups.put((1u << k) - 1, k + 1);
        const auto &len = plan.lengths[t];
        const auto &code = codes[t];
        size_t end = std::min((g + 1) * group_size, symbols.size());
        for (size_t i = g * group_size; i < end; ++i)
            groups.put(code[symbols[i]], len[symbols[i]]);
    }
    const size_t group_bits = groups.bits;
    groups.flush();

    if (group_bits <= static_cast<size_t>(lead_bytes) * 8) {
        for (size_t i = 0; i < groups.bytes.size(); ++i)
            out.put(groups.bytes[i], static_cast<int>(std::min<size_t>(8, group_bits - i * 8)));
        return;
    }
    for (int i = 0; i < lead_bytes; ++i)
        out.put(groups.bytes[i], 8);
    out.align_to_byte();
    if (out.bit_count() != rd.next * 8)
        replay_mismatch("the position of the reader's next fetch");
    out.put_bytes(groups.bytes.data() + lead_bytes, groups.bytes.size() - lead_bytes);
}

}  // namespace oxuw
