// SPDX-License-Identifier: MIT
// Code-length set writer.  The plan is greedy and position by position: a
// stretch of zeros becomes one zero run, a stretch in which every length
// equals its reference becomes one repeat run, anything else a difference.
// Runs of the same kind cannot follow one another directly (their digits
// would join into one count), which maximal stretches never need.
#include "oxuw/codelen_writer.h"

#include <stdexcept>

#include "oxuw/huffman_builder.h"

namespace oxuw {
namespace {

// Mirrors the reader's running state while a plan is made or checked.
struct SetState {
    // The lengths being planned. The plan reproduces them exactly, so the values one row above are
    // the ones the reader will already have decoded there.
    const uint8_t *out;
    int stride;
    int last = 0;

    // For example, with stride 258 and pos 300 this uses out[42] when that value is nonzero. In
    // the first row, or under a zero, it falls back to the running last value.
    int reference(size_t pos) const
    {
        if (pos >= static_cast<size_t>(stride) && out[pos - static_cast<size_t>(stride)] != 0)
            return out[pos - static_cast<size_t>(stride)];
        return last;
    }
};

// Maps digit 1 to digit1_symbol and digit 2 to the symbol after it. With precode_zero_run1, n = 5
// becomes digits 1, 2 and symbols 17, 18.
void put_digits(std::vector<uint8_t> &syms, uint32_t n, int digit1_symbol)
{
    for (int d : bijective_digits(n))
        syms.push_back(static_cast<uint8_t>(digit1_symbol + d - 1));
}

}  // namespace

// n = 6 is even, giving digit 2 and n = 2; that is even too, giving digit 2 and n = 0. The digits
// 2, 2 weigh 1 and 2, so 2 + 2·2 = 6. n = 0 gives no digits.
std::vector<int> bijective_digits(uint32_t n)
{
    std::vector<int> digits;
    while (n > 0) {
        if (n & 1u) {
            digits.push_back(1);
            n = (n - 1) / 2;
        } else {
            digits.push_back(2);
            n = (n - 2) / 2;
        }
    }
    return digits;
}

// At each position it measures the repeat stretch and the zero stretch, then emits whichever
// applies first: zero run, repeat run or single difference. prev_kind bars a run right after one
// of its own kind, because the reader would take the new digits as higher digits of the same
// count.
std::vector<uint8_t> plan_code_length_symbols(const uint8_t *lengths, int stride, int rows)
{
    const size_t total = static_cast<size_t>(stride) * static_cast<size_t>(rows);
    std::vector<uint8_t> syms;
    SetState st{lengths, stride};
    size_t pos = 0;
    int prev_kind = 0;  // 0 difference, 1 zero run, 2 repeat run
    while (pos < total) {
        int v = lengths[pos];
        if (v > 16)
            throw std::invalid_argument("code length above 16");
        // Repeat stretch: each value equals its reference (which follows the
        // row above where that is nonzero, else the running last value).
        size_t rep = 0;
        {
            // Works on a copy of last, because it only measures the stretch. It advances last the
            // way a repeat run would: to the nonzero value above, else kept.
            int last = st.last;
            size_t p = pos;
            while (p < total) {
                int ref = (p >= static_cast<size_t>(stride) && lengths[p - static_cast<size_t>(stride)] != 0)
                              ? lengths[p - static_cast<size_t>(stride)] : last;
                if (lengths[p] != ref)
                    break;
                last = ref;
                ++p;
            }
            rep = p - pos;
        }
        size_t zeros = 0;
        while (pos + zeros < total && lengths[pos + zeros] == 0)
            ++zeros;
        // On a tie the zero run wins. That happens when the reference is also 0, so zeros count as
        // repeats.
        if (zeros >= 2 && zeros >= rep && prev_kind != 1) {
            put_digits(syms, static_cast<uint32_t>(zeros), precode_zero_run1);
            pos += zeros;
            prev_kind = 1;
        } else if (rep >= 3 && prev_kind != 2) {
            put_digits(syms, static_cast<uint32_t>(rep), precode_repeat_run1);
            // Steps last through each repeated position, as the reader's repeat loop does, so that
            // later references agree.
            for (size_t k = 0; k < rep; ++k)
                st.last = st.reference(pos + k);
            pos += rep;
            prev_kind = 2;
        } else {
            int ref = st.reference(pos);
            // Difference modulo 17. For v = 3 and ref = 5 the symbol is (3 − 5 + 17) % 17 = 15;
            // the reader computes 5 + 15 = 20, which is above 16, and subtracts 17 to get 3.
            int diff = (v - ref + 17) % 17;
            syms.push_back(static_cast<uint8_t>(diff));
            st.last = v;
            ++pos;
            prev_kind = 0;
        }
    }
    return syms;
}

// Each digit of a run weighs twice the previous one of the same kind, through zmul or rmul. A
// symbol of another kind resets that weight to 1. So 18 then 17 gives 2·1 + 1·2 = 4 zeros.
std::vector<uint8_t> decode_code_length_symbols(const std::vector<uint8_t> &symbols, int stride, int rows)
{
    const size_t total = static_cast<size_t>(stride) * static_cast<size_t>(rows);
    std::vector<uint8_t> out(total, 0);
    size_t pos = 0;
    int last = 0;
    uint32_t zmul = 1, rmul = 1;
    auto above = [&](size_t p) -> int {
        return p >= static_cast<size_t>(stride) ? out[p - static_cast<size_t>(stride)] : 0;
    };
    for (uint8_t s : symbols) {
        // Symbols left over once every position is filled are ignored.
        if (pos >= total)
            break;
        if (s <= 16) {
            int ref = above(pos) != 0 ? above(pos) : last;
            int v = ref + s;
            if (v > 16)
                v -= 17;
            last = v;
            out[pos++] = static_cast<uint8_t>(v);
            zmul = rmul = 1;
        } else if (s <= 18) {
            uint32_t n = zmul << (s - 17);
            for (uint32_t k = 0; k < n && pos < total; ++k)
                out[pos++] = 0;
            zmul *= 2;
            rmul = 1;
        } else if (s <= 20) {
            uint32_t n = rmul << (s - 19);
            for (uint32_t k = 0; k < n && pos < total; ++k) {
                if (above(pos) != 0)
                    last = above(pos);
                out[pos++] = static_cast<uint8_t>(last);
            }
            rmul *= 2;
            zmul = 1;
        } else {
            throw std::invalid_argument("pre-code symbol above 20");
        }
    }
    return out;
}

// Counts how often each pre-code symbol occurs and builds code lengths limited to 16. Symbols that
// never occur get length 0.
std::array<uint8_t, precode_symbols> precode_lengths_for(const std::vector<uint8_t> &symbols)
{
    uint32_t freq[precode_symbols] = {};
    for (uint8_t s : symbols)
        ++freq[s];
    std::vector<uint8_t> l = build_code_lengths(freq, precode_symbols, 16);
    std::array<uint8_t, precode_symbols> out{};
    for (int i = 0; i < precode_symbols; ++i)
        out[static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
    return out;
}

// A zero stretch is sent as bijective digits minus one, a length as length + 1, so values run from
// 0 to 17. Three leading zeros give digits 1, 1, that is values 0, 0. The reader adds 1 and then 2
// to its index, reaching 3.
std::vector<uint8_t> precode_length_values(const std::array<uint8_t, precode_symbols> &prelen)
{
    std::vector<uint8_t> values;
    int i = 0;
    while (i < precode_symbols) {
        if (prelen[static_cast<size_t>(i)] == 0) {
            int j = i;
            while (j < precode_symbols && prelen[static_cast<size_t>(j)] == 0)
                ++j;
            for (int d : bijective_digits(static_cast<uint32_t>(j - i)))
                values.push_back(static_cast<uint8_t>(d - 1));
            i = j;
        } else {
            if (prelen[static_cast<size_t>(i)] > 16)
                throw std::invalid_argument("pre-code length above 16");
            values.push_back(static_cast<uint8_t>(prelen[static_cast<size_t>(i)] + 1));
            ++i;
        }
    }
    return values;
}

void write_precode_values(BitWriter &out, const std::vector<uint8_t> &values)
{
    for (uint8_t v : values)
        out.put(v, 5);
}

void write_precode_lengths(BitWriter &out, const std::array<uint8_t, precode_symbols> &prelen)
{
    write_precode_values(out, precode_length_values(prelen));
}

void write_precode_symbols(BitWriter &out, const std::array<uint8_t, precode_symbols> &prelen,
                           const std::vector<uint8_t> &symbols)
{
    std::vector<uint32_t> codes = canonical_codes(prelen.data(), precode_symbols);
    for (uint8_t s : symbols) {
        // Every symbol written must have a nonzero pre-code length.
        if (s >= precode_symbols || prelen[s] == 0)
            throw std::invalid_argument("pre-code symbol without a code");
        out.put(codes[s], prelen[s]);
    }
}

void write_code_length_set(BitWriter &out, const uint8_t *lengths, int stride, int rows)
{
    std::vector<uint8_t> syms = plan_code_length_symbols(lengths, stride, rows);
    std::array<uint8_t, precode_symbols> prelen = precode_lengths_for(syms);
    write_precode_lengths(out, prelen);
    write_precode_symbols(out, prelen, syms);
}

// Uses the same plan and pre-code as write_code_length_set, so it counts the same 5 bits per
// length value plus each symbol's code length.
size_t code_length_set_bits(const uint8_t *lengths, int stride, int rows)
{
    std::vector<uint8_t> syms = plan_code_length_symbols(lengths, stride, rows);
    std::array<uint8_t, precode_symbols> prelen = precode_lengths_for(syms);
    size_t bits = 5 * precode_length_values(prelen).size();
    for (uint8_t s : syms)
        bits += prelen[s];
    return bits;
}

}  // namespace oxuw
