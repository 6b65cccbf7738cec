// SPDX-License-Identifier: MIT
// Symbol mappings of the LZ format, built from their rules.
#include "oxuw/lz_format.h"

#include <stdexcept>

namespace oxuw {

uint32_t length_base(int symbol)
{
    // Symbol 266 starts at 11, just after lengths 2..10 of the direct symbols 257..265. Each later
    // base adds the span of the symbol before it, so length_base(268) = 11 + 2 + 2 = 15.
    uint32_t base = 11;
    for (int s = 266; s < symbol; ++s)
        base += 1u << length_extra_bits(s);
    return base;
}

int length_extra_bits(int symbol)
{
    // There are four symbols per bit count: 266..269 take 1 bit and 282..285 take 5, so 285 ends
    // at length 258.
    return (symbol - 266) / 4 + 1;
}

uint32_t distance_base(int symbol)
{
    int k = symbol - 6;
    int h = k / 2;
    // An even k starts at 2^(h+2)+1 and an odd k at 3*2^(h+1)+1, and each spans 2^(h+1) distances:
    // symbol 6 covers 5..6 and symbol 41 ends at 1048576.
    return (k % 2 == 0) ? (1u << (h + 2)) + 1u : 3u * (1u << (h + 1)) + 1u;
}

int distance_extra_bits(int symbol)
{
    return (symbol - 6) / 2 + 1;
}

SymbolCode length_code(uint32_t len)
{
    SymbolCode c;
    if (len < 2 || len > max_match)
        throw std::invalid_argument("length_code: length out of range");
    if (len <= 10) {
        c.symbol = static_cast<uint16_t>(len + 255);
        return c;
    }
    if (len >= 259) {
        c.symbol = sym_long_length;
        c.extra_bits = 15;
        c.extra = len - 259;
        return c;
    }
    // The table is built once and maps lengths 11..258 to their symbol minus 266.
    static const auto table = [] {
        std::array<uint8_t, 259> t{};
        for (int s = 266; s <= 285; ++s) {
            uint32_t b = length_base(s);
            for (uint32_t l = b; l < b + (1u << length_extra_bits(s)) && l < 259; ++l)
                t[l] = static_cast<uint8_t>(s - 266);
        }
        return t;
    }();
    int s = 266 + table[len];
    c.symbol = static_cast<uint16_t>(s);
    c.extra_bits = static_cast<uint8_t>(length_extra_bits(s));
    c.extra = len - length_base(s);
    return c;
}

SymbolCode distance_code(uint32_t dist)
{
    SymbolCode c;
    if (dist < 1 || dist > 1048576u)
        throw std::invalid_argument("distance_code: distance out of range");
    if (dist <= 4) {
        c.symbol = static_cast<uint16_t>(dist + 1);
        return c;
    }
    // The symbol pair (even, odd) for h covers 2^(h+2)+1 .. 2^(h+3).
    uint32_t d = dist - 1;  // 4 .. 2^20 - 1
    // Here d is at least 4, so the builtin never sees 0. For example, dist 1000 gives d 999, top
    // 9, h 7 and odd bit 1, which is symbol 21 with base 769 and 8 extra bits holding 231.
    int top = 31 - __builtin_clz(d);  // >= 2
    int h = top - 2;
    int odd = static_cast<int>((d >> (top - 1)) & 1u);
    int s = 6 + 2 * h + odd;
    c.symbol = static_cast<uint16_t>(s);
    c.extra_bits = static_cast<uint8_t>(h + 1);
    c.extra = dist - distance_base(s);
    return c;
}

std::array<uint8_t, fixed_set_size> fixed_code_lengths(int32_t reach)
{
    std::array<uint8_t, fixed_set_size> t{};
    for (int i = 0; i < 288; ++i)
        t[i] = i < 244 ? 8 : i < 256 ? 9 : i == 256 ? 0 : i < 261 ? 9 : i < 266 ? 10 : 11;
    for (int i = 288; i < 330; ++i) {
        // Up to reach 8192, distance symbols 28..41 of alphabet 0 get no code, since their bases
        // start at distance_base(28) = 8193.
        if (reach > 8192)
            t[i] = i < 310 ? 5 : 6;
        else
            t[i] = i < 292 ? 4 : i < 316 ? 5 : 0;
    }
    for (int i = 330; i < 344; ++i)
        t[i] = i < 332 ? 3 : 4;
    return t;
}

}  // namespace oxuw
