// SPDX-License-Identifier: MIT
// Forward call-operand translation for members of x86 code: the writer's
// side of attribute bits 1 (16-bit operands) and 2 (32-bit operands).  The
// reader scans a flagged member from offset 0; every 0xE8 whose operand
// bytes (2 or 4) all lie inside the member has its operand mapped back to a
// relative displacement, and the operand bytes are skipped as opcodes.  This
// file stores, for each such operand, the value that the reader's mapping
// turns into the original bytes.
//
// The 0xE8 bytes themselves are never changed, so the writer's scan (over
// the original bytes) stops at exactly the positions the reader's scan (over
// the translated bytes) stops at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxuw {

// Largest member for which the 32-bit mapping is one-to-one at every operand
// position (2^31 bytes); see x86_forward32.  The 16-bit mapping always is.
constexpr uint64_t x86_max_member32 = uint64_t{1} << 31;

// Whether translate_x86 with this operand width (2 or 4) can be undone
// exactly by the reader for a member of `total` bytes.
bool x86_translation_exact(int width, uint64_t total);

// Value to store for an operand whose original little-endian value is x, at
// member offset pos (of the operand's first byte) in a member of `total`
// bytes: the reader maps it back to x.  Requires 1 <= pos, pos + 4 <= total,
// total <= x86_max_member32.
uint32_t x86_forward32(uint32_t x, uint32_t pos, uint32_t total);

// The same for 16-bit operands: (x + pos) mod 65536.
uint16_t x86_forward16(uint16_t x, uint32_t pos);

// Translates a member in place as its bytes arrive, for members read in
// pieces: an operand is translated once all its bytes are there.
class X86Translator {
public:
    // Throws std::invalid_argument when x86_translation_exact is false.
    X86Translator(int width, uint64_t total);

    // The member's bytes [done(), avail) are at `at` (at[0] is member byte
    // done()).  Translates what it can and returns the new done(): avail,
    // or the offset of a 0xE8 whose operand has not fully arrived yet.
    uint64_t advance(uint8_t *at, uint64_t avail);
    uint64_t done() const { return pos_; }

private:
    uint64_t width_;
    uint64_t total_;
    uint64_t pos_ = 0;
};

// Translates a whole member in place (width 2 or 4).  Throws
// std::invalid_argument when x86_translation_exact is false.
void translate_x86(uint8_t *member, size_t total, int width);

// A cheap guess whether 32-bit translation pays: enough 0xE8 operands whose
// translated value lands inside the member, as calls in code mostly do.
// Fed in pieces like X86Translator (advance reads, never writes).
class X86CodeGuess {
public:
    explicit X86CodeGuess(uint64_t total) : total_(total) {}
    uint64_t advance(const uint8_t *at, uint64_t avail);
    uint64_t done() const { return pos_; }
    bool looks_like_code() const;

private:
    uint64_t total_;
    uint64_t pos_ = 0;
    uint64_t calls_ = 0, inside_ = 0;
};

bool x86_looks_like_code(const uint8_t *member, size_t total);

}  // namespace oxuw
