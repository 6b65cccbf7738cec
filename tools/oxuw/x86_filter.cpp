// SPDX-License-Identifier: MIT
// Forward call-operand translation (see x86_filter.h).
//
// The reader's 32-bit mapping R, for a member of T bytes and an operand at
// offset P (1 <= P <= T - 4), of the stored value V (all modulo 2^32):
//   A: V in [2^32 - P, 2^32)  (signed -P .. -1)  ->  T - V - P - 1, which
//      runs over [T - P, T);
//   B: V in [0, T)                                ->  V - P, which runs over
//      [2^32 - P, 2^32) and [0, T - P);
//   C: any other V, that is [T, 2^32 - P)         ->  V.
// For T <= 2^31 the three domains are disjoint (2^32 - P > 2^31 >= T, and a
// V of A is negative as a signed number while one of B is not) and the three
// images are disjoint and cover all 2^32 values, so R is a bijection and its
// inverse is, for the wanted value x:
//   x in [T - P, T)                     ->  V = T - P - 1 - x   (in A)
//   x in [0, T - P) or [2^32 - P, 2^32) ->  V = x + P           (in B)
//   otherwise, x in [T, 2^32 - P)       ->  V = x               (in C).
// Above 2^31 bytes A and B can overlap and some x have no stored value, so
// such members are not translated.
#include "oxuw/x86_filter.h"

#include <algorithm>
#include <stdexcept>

namespace oxuw {

bool x86_translation_exact(int width, uint64_t total)
{
    if (width == 2)
        return true;
    return width == 4 && total <= x86_max_member32;
}

uint32_t x86_forward32(uint32_t x, uint32_t pos, uint32_t total)
{
    if (x >= total - pos && x < total)
        return total - pos - 1 - x;
    if (x < total - pos || x >= 0u - pos)
        return x + pos;
    return x;
}

uint16_t x86_forward16(uint16_t x, uint32_t pos)
{
    return static_cast<uint16_t>(x + pos);
}

X86Translator::X86Translator(int width, uint64_t total)
    : width_(static_cast<uint64_t>(width)), total_(total)
{
    if (!x86_translation_exact(width, total))
        throw std::invalid_argument("translate_x86: width must be 2 or 4, and a 32-bit member "
                                    "at most 2^31 bytes");
}

uint64_t X86Translator::advance(uint8_t *at, uint64_t avail)
{
    uint64_t i = pos_;
    while (i < avail) {
        uint8_t *p = at + (i - pos_);
        if (*p != 0xE8 || i + width_ >= total_) {
            ++i;
            continue;
        }
        if (i + width_ >= avail)
            break;  // the operand is still to come
        uint8_t *op = p + 1;
        const uint32_t pos = static_cast<uint32_t>(i + 1);
        if (width_ == 2) {
            uint16_t x = static_cast<uint16_t>(op[0] | op[1] << 8);
            uint16_t v = x86_forward16(x, pos);
            op[0] = static_cast<uint8_t>(v);
            op[1] = static_cast<uint8_t>(v >> 8);
        } else {
            uint32_t x = uint32_t{op[0]} | uint32_t{op[1]} << 8 | uint32_t{op[2]} << 16 |
                         uint32_t{op[3]} << 24;
            uint32_t v = x86_forward32(x, pos, static_cast<uint32_t>(total_));
            for (int b = 0; b < 4; ++b)
                op[b] = static_cast<uint8_t>(v >> (8 * b));
        }
        i += 1 + width_;
    }
    pos_ = i;
    return i;
}

void translate_x86(uint8_t *member, size_t total, int width)
{
    X86Translator(width, total).advance(member, total);
}

uint64_t X86CodeGuess::advance(const uint8_t *at, uint64_t avail)
{
    uint64_t i = pos_;
    while (i + 4 < total_ && i < avail) {
        const uint8_t *p = at + (i - pos_);
        if (*p != 0xE8) {
            ++i;
            continue;
        }
        if (i + 4 >= avail)
            break;  // the operand is still to come
        uint32_t x = uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 24;
        ++calls_;
        // The absolute target of a call inside the member lies in [0, total).
        if (static_cast<uint32_t>(x + i + 1) < total_)
            ++inside_;
        i += 5;
    }
    if (i + 4 >= total_)
        i = std::max(i, avail);  // the tail holds no operand: nothing left to look at
    pos_ = i;
    return i;
}

bool X86CodeGuess::looks_like_code() const
{
    if (total_ < 64 || total_ > x86_max_member32)
        return false;
    // Random bytes land inside with a chance of about total / 2^32.
    return calls_ >= 16 && inside_ * 4 >= calls_;
}

bool x86_looks_like_code(const uint8_t *member, size_t total)
{
    X86CodeGuess guess(total);
    guess.advance(member, total);
    return guess.looks_like_code();
}

}  // namespace oxuw
