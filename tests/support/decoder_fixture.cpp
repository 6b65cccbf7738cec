// SPDX-License-Identifier: MIT
// The decoder tests' stream fixture, canonical codes and block-sorting
// payload writer (see decoder_fixture.h).
#include "support/decoder_fixture.h"

#include <algorithm>
#include <numeric>

namespace testsupport {

// Builds a new core over the bytes held in bytes_, so the stream reads exactly what a test passed
// in and later patches in place.
void ArchiveStreamTest::open_file(const std::vector<uint8_t> &bytes, long offset)
{
    // Drops the previous core before bytes_ is reassigned, since each core is made over bytes_'s
    // own buffer pointer.
    core_.reset();
    bytes_ = bytes;
    core_ = std::make_unique<oxu::ReaderCore>(
        oxu::Input::from_memory(bytes_.data(), bytes_.size()), oxu::ReaderOptions{});
    // Sets the archive size to the whole byte vector, whatever the offset.
    core_->geometry.archsize = static_cast<int64_t>(bytes_.size());
    core_->archfile.seek(offset);
}

void ArchiveStreamTest::open_stream(const std::vector<uint8_t> &bytes, long offset)
{
    open_file(bytes, offset);
    // Runs after the seek, so the bit reader starts empty at `offset`.
    br().init_getbits();
}

// Bit i moves to bit len-1-i; e.g. code 3 over len 3 (011) gives 6 (110). Bits at or above len are
// dropped.
uint32_t reverse_bits(uint32_t code, int len)
{
    uint32_t reversed = 0;
    for (int i = 0; i < len; ++i)
        reversed |= ((code >> i) & 1) << (len - 1 - i);
    return reversed;
}

// Codes are handed out by increasing length and, within one length, by symbol order. E.g. lengths
// {2,1,3,3} give symbol 1 code 0, symbol 0 code 10, symbols 2 and 3 codes 110 and 111, stored
// reversed as 0, 1, 3, 7. Length 0 and lengths above 16 keep word 0.
std::vector<uint32_t> canonical_words(const uint8_t *lengths, size_t count)
{
    std::vector<uint32_t> words(count, 0);
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < count; ++s) {
            if (lengths[s] != len)
                continue;
            words[s] = reverse_bits(code, len);
            ++code;
        }
        // Shifts after every length, even one with no symbols, as canonical numbering requires.
        code <<= 1;
    }
    return words;
}

std::vector<uint32_t> canonical_words(const std::vector<uint8_t> &lengths)
{
    return canonical_words(lengths.data(), lengths.size());
}

namespace blocksort {
namespace {

// Writes one code-length set: a pre-code of 21 five-bit codes, then every
// length as a difference from the last one (zero stretches optionally as a
// run), replaying the code-length reader's peeks in `sim`.
void put_lengths(oxuw::BitWriter &w, FillSim &sim, const std::vector<uint8_t> &lengths,
                 int zero_singles)
{
    for (int i = 0; i < 21; ++i) {
        w.put(6, 5);  // pre-code length 5
        sim.step(5, 5);
    }
    // Every pre-code length is 5, so symbol s has canonical code s. It is reversed so its first
    // bit goes first. The reader peeks 6 bits and drops 5.
    auto put_symbol = [&](int s) {
        w.put(reverse_bits(static_cast<uint32_t>(s), 5), 5);
        sim.step(6, 5);
    };
    int last = 0;
    bool tuned = false;
    for (size_t i = 0; i < lengths.size();) {
        // Only the first zero stretch of a table is split into singles and a run. Every other
        // length, zeros included, goes through the difference below.
        if (lengths[i] == 0 && zero_singles >= 0 && !tuned) {
            tuned = true;
            size_t stretch = 0;
            while (i + stretch < lengths.size() && lengths[i + stretch] == 0)
                ++stretch;
            const size_t singles = std::min<size_t>(stretch, static_cast<size_t>(zero_singles));
            for (size_t k = 0; k < singles; ++k) {
                // The difference that takes `last` to 0 modulo 17; e.g. last 9 gives 8.
                put_symbol((17 - last) % 17);
                last = 0;
            }
            // The stretch length in bijective base 2, low digit first: digit 1 is symbol 17, digit
            // 2 is symbol 18. E.g. 5 gives 17 (n becomes 2), then 18 (n becomes 0).
            for (size_t n = stretch - singles; n > 0;) {
                if (n & 1) {
                    put_symbol(17);
                    n = (n - 1) / 2;
                } else {
                    put_symbol(18);
                    n = (n - 2) / 2;
                }
            }
            i += stretch;
            continue;
        }
        // E.g. last 9, new length 5: (5 - 9 + 17) % 17 = 13.
        put_symbol((lengths[i] - last + 17) % 17);
        last = lengths[i];
        ++i;
    }
}

// Writes bits, inserting `pad` zero bits when the stream reaches `at`.
struct GroupWriter {
    oxuw::BitWriter &w;
    size_t at;
    int pad;
    // Bits go out one at a time, so the pad can fall inside a value. It is inserted once, at the
    // first bit written when the count equals `at`.
    void put(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i) {
            if (pad && w.bit_count() == at) {
                w.put(0, pad);
                pad = 0;
            }
            w.put((value >> i) & 1, 1);
        }
    }
};

}  // namespace

Written put_payload(oxuw::BitWriter &w, FillSim &sim, const BlockSpec &spec)
{
    const int ntables = static_cast<int>(spec.tables.size());
    w.put(spec.bias, 8);
    sim.step(8, 8);
    // table_count_field, when set, lets the 3-bit count disagree with the tables actually written.
    w.put(static_cast<uint32_t>(spec.table_count_field >= 0 ? spec.table_count_field : ntables), 3);
    sim.step(3, 3);
    for (const auto &t : spec.tables)
        put_lengths(w, sim, t, spec.zero_singles);

    Written info;
    // The reader has fetched `held` bits beyond the writer's position. The alignment drops held &
    // 7 of them, the last fetched. E.g. held 13 at bit B: the groups' first 8 bits go at B..B+7, 5
    // zeros at B+8..B+12, and the rest from B+13.
    info.fill_end_bit = w.bit_count() + static_cast<size_t>(sim.held);
    info.held = sim.held;
    info.skipped = sim.held & 7;
    GroupWriter g{w, info.fill_end_bit - static_cast<size_t>(info.skipped), info.skipped};
    if (!spec.raw_groups.empty()) {
        for (const auto &[value, n] : spec.raw_groups)
            g.put(value, n);
    } else {
        std::vector<std::vector<uint32_t>> codes;
        for (const auto &t : spec.tables)
            codes.push_back(canonical_words(t));
        // Move-to-front list of the tables 0..5. A group's table at position k is sent as k one
        // bits and a zero, e.g. k 2 as 1,1,0, and then moved to the front.
        std::vector<int> selectors(6);
        std::iota(selectors.begin(), selectors.end(), 0);
        int table = 0;
        for (size_t i = 0; i < spec.symbols.size(); ++i) {
            if (i % 50 == 0) {
                const size_t group = i / 50;
                // Groups of 50 symbols; groups past the end of group_tables use table 0.
                table = group < spec.group_tables.size() ? spec.group_tables[group] : 0;
                const int k = static_cast<int>(
                    std::find(selectors.begin(), selectors.end(), table) - selectors.begin());
                g.put((1u << k) - 1, k + 1);
                selectors.erase(selectors.begin() + k);
                selectors.insert(selectors.begin(), table);
            }
            const int s = spec.symbols[i];
            g.put(codes[table][s], spec.tables[table][s]);
        }
    }
    g.put(0, 0);
    for (int i = 0; i < 64; ++i)
        g.put(spec.trailing_ones ? 1 : 0, 1);
    return info;
}

std::vector<uint8_t> mixed_lengths(int variant)
{
    std::vector<uint8_t> lengths(258);
    uint32_t used = 0;  // code space in units of 2^-16
    for (int s = 0; s < 258; ++s) {
        // Start lengths run 3..16. A length grows while taking it would leave fewer than one 2^-16
        // unit for each of the 257-s symbols still to come. So the sum never passes 65536.
        int len = 3 + (s * 7 + variant * 5) % 14;
        while (used + (1u << (16 - len)) + static_cast<uint32_t>(257 - s) > 65536u)
            ++len;
        used += 1u << (16 - len);
        lengths[s] = static_cast<uint8_t>(len);
    }
    return lengths;
}

std::vector<uint8_t> flat_lengths()
{
    return std::vector<uint8_t>(258, 9);
}

std::vector<int> forward_symbols(const std::vector<uint8_t> &block)
{
    const size_t n = block.size();
    // Index n is a sentinel, -1, below every byte value.
    auto at = [&](size_t k) { return k == n ? -1 : static_cast<int>(block[k]); };
    std::vector<size_t> rows(n + 1);
    std::iota(rows.begin(), rows.end(), 0);
    // Sorts all n+1 rotations of block plus sentinel by full comparison.
    std::sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
        for (size_t k = 0; k <= n; ++k) {
            const int x = at((a + k) % (n + 1)), y = at((b + k) % (n + 1));
            if (x != y)
                return x < y;
        }
        return false;
    });
    std::vector<int> list(256);
    std::iota(list.begin(), list.end(), 0);
    std::vector<int> symbols;
    size_t run = 0;
    auto flush = [&] {
        for (size_t r = run; r > 0;) {
            if (r & 1) {
                symbols.push_back(0);
                r = (r - 1) / 2;
            } else {
                symbols.push_back(1);
                r = (r - 2) / 2;
            }
        }
        run = 0;
    };
    for (size_t row : rows) {
        // The last column: the element just before each rotation's start.
        const int c = at((row + n) % (n + 1));
        if (c < 0) {
            flush();
            // The sentinel's place is symbol 257, after any pending run.
            symbols.push_back(257);
            continue;
        }
        const int j = static_cast<int>(std::find(list.begin(), list.end(), c) - list.begin());
        if (j == 0) {
            ++run;
            continue;
        }
        flush();
        // Position j is sent as j+1, because symbols 0 and 1 are run digits (1 and 2). E.g. "aa"
        // sorts to last column a, a, sentinel and gives 98, 0, 257.
        symbols.push_back(j + 1);
        list.erase(list.begin() + j);
        list.insert(list.begin(), c);
    }
    flush();
    return symbols;
}

void put_simple_payload(oxuw::BitWriter &w, int held, const std::vector<uint8_t> &block)
{
    FillSim sim{held};
    BlockSpec spec;
    spec.tables = {flat_lengths()};
    spec.symbols = forward_symbols(block);
    put_payload(w, sim, spec);
}

}  // namespace blocksort
std::string decode_member_line(oxu::ReaderCore &core, const oxu::Entry &entry)
{
    std::string bytes;
    // The sink collects every chunk and always returns true.
    oxu::FunctionSink sink([&bytes](const uint8_t *data, size_t n) {
        bytes.append(reinterpret_cast<const char *>(data), n);
        return true;
    });
    bool ran_out = false;
    const int code = core.unit.decomp(sink, entry.unitpos, entry.offset, entry.size, entry.attrib,
                                      &ran_out);
    return entry.name + " " + std::to_string(code) + " " + std::to_string(core.unit.output.crc) + " " +
           std::to_string(ran_out) + " " + bytes;
}

}  // namespace testsupport
