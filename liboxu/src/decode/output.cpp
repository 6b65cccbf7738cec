// SPDX-License-Identifier: MIT
// Output stage for members whose x86 call operands were translated.
//
// A member flagged for translation reaches this stage piece by piece (one
// piece per decoded block that holds member bytes).  Every 0xE8 byte whose
// 2- or 4-byte operand lies inside the member has that operand turned back
// into a relative displacement; every byte written is added to crc, in
// output order.  The result equals one scan over the whole member, however
// it was cut into pieces: an 0xE8 among the last e8t bytes of a piece
// cannot be settled yet (its operand may continue in the next piece), so it
// and the bytes behind it are carried in e8buf to the next call.
#include "decode/output.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bytes.h"
#include "common/crc.h"
#include "common/errors.h"

namespace oxu {

namespace {

constexpr uint8_t call_opcode = 0xE8;

void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The stored 32-bit operand `stored` of the call whose operand begins at
// member offset p, turned back into what the member holds.  Stored values
// in [-p, 0) stand for targets counted back from the member's end, values in
// [0, total) for absolute targets; anything else was never translated.
// Which case holds follows the data, one call in every few dozen bytes of
// code: the three results are all computed and one is selected, so that no
// branch depends on the operand.
uint32_t untranslate32(uint32_t stored, uint32_t p, uint32_t total)
{
    const int64_t v = static_cast<int32_t>(stored);
    const uint32_t from_end = total - stored - p - 1;
    const uint32_t absolute = uint32_t{0} - static_cast<uint32_t>(stored < total);  // all ones or 0
    const uint32_t relative = stored - (p & absolute);
    const uint32_t back = uint32_t{0} - static_cast<uint32_t>((v < 0) & (v + p >= 0));
    return (from_end & back) | (relative & ~back);
}

// Bit k set when src[k] is an 0xE8, for k in 0 .. 63; the 64 bytes are
// copied to dst on the way.
inline uint64_t copy_and_mask(uint8_t *dst, const uint8_t *src)
{
#if defined(__SSE2__)
    const __m128i opcode = _mm_set1_epi8(static_cast<char>(call_opcode));
    uint64_t mask = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), bytes);
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, opcode))))
                << k;
    }
    return mask;
#else
    std::memcpy(dst, src, 64);
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        mask |= static_cast<uint64_t>(src[k] == call_opcode) << k;
    return mask;
#endif
}

// One family of translators, by operand width.  Scans data[0 .. limit) in
// runs that fit the staging buffer (`size` bytes) with the operand of an
// 0xE8 at the run's last position: each run is copied there whole, its
// calls are translated in place, and it goes to the output in one write.
// Returns the scan's overshoot of limit: the operand bytes of a call near
// the limit, which lie in data[limit .. limit + Width).
template <int Width>
int translate_runs(OutputStage &stage, uint8_t *staging, int size, const uint8_t *data, int limit,
                   uint32_t pos, uint32_t total)
{
    if (limit <= 0)
        return -limit;
    const int run_max = size - Width;
    int i = 0;
    while (i < limit) {
        const int run = limit - i > run_max ? run_max : limit - i;
        const uint8_t *const src = data + i;
        // Calls at staged positions [0, run); `next` is the first position
        // past the last call's operand, whose bytes are never opcodes.
        int next = 0;
        const auto translate_call = [&](int q) {
            const uint32_t p = pos + static_cast<uint32_t>(i + q) + 1;  // operand's member offset
            uint8_t *operand = staging + q + 1;
            if constexpr (Width == 2) {
                const uint32_t t = (get_uint16(operand) - p) & 0xFFFF;
                operand[0] = static_cast<uint8_t>(t);
                operand[1] = static_cast<uint8_t>(t >> 8);
            } else {
                store_le32(operand, untranslate32(get_uint32(operand), p, total));
            }
            next = q + 1 + Width;
        };
        // The run and the operand behind it, [0, run + Width), are staged
        // in one pass with the search for calls: whole 64-byte blocks are
        // copied and masked one block ahead of the translation, since a
        // call's operand reaches into the block after its own, which must
        // be in place before the operand is translated.  The masks come
        // from the bytes as decoded; a translated operand changes only
        // bytes below `next`, which are never opcodes.
        const int blocks_end = run / 64 * 64;
        if (blocks_end == 0)
            std::memcpy(staging, src, static_cast<size_t>(run + Width));
        uint64_t mask = blocks_end > 0 ? copy_and_mask(staging, src) : 0;
        int base = 0;
        for (; base < blocks_end; base += 64) {
            const int ahead = base + 64;
            uint64_t ahead_mask = 0;
            if (ahead < blocks_end)
                ahead_mask = copy_and_mask(staging + ahead, src + ahead);
            else
                std::memcpy(staging + ahead, src + ahead, static_cast<size_t>(run + Width - ahead));
            for (; mask != 0; mask &= mask - 1) {
                const int q = base + __builtin_ctzll(mask);
                if (q >= next)
                    translate_call(q);
            }
            mask = ahead_mask;
        }
        for (int q = base > next ? base : next; q < run; ++q) {
            if (staging[q] == call_opcode) {
                translate_call(q);
                q = next - 1;
            }
        }
        const int staged = next > run ? next : run;
        if (stage.crc_write(staging, static_cast<uint32_t>(staged)) < 0)
            return err::write_failed;
        i += staged;
    }
    return i - limit;
}

template <int Width>
int translate_piece(OutputStage &stage, const uint8_t *data, int limit, uint32_t pos, uint32_t total)
{
    if (limit <= 0)
        return -limit;
    uint8_t staging[default_staging_size];
    const int size = stage.staging_size < default_staging_size ? stage.staging_size : default_staging_size;
    return translate_runs<Width>(stage, staging, size, data, limit, pos, total);
}

}  // namespace

int OutputStage::crc_write(const uint8_t *data, uint32_t len)
{
    crc = block_crc(data, len, crc);
    if (!out->write(data, len))
        return err::write_failed;
    written += len;
    return 0;
}

int OutputStage::e8ut_crc_wr16(const uint8_t *data, int limit, uint32_t pos)
{
    return translate_piece<2>(*this, data, limit, pos, 0);
}

int OutputStage::e8ut_crc_wr32(const uint8_t *data, int limit, uint32_t pos, uint32_t total)
{
    return translate_piece<4>(*this, data, limit, pos, total);
}

int OutputStage::e8ut_crc_write(const uint8_t *data, int len, uint32_t pos, uint32_t total,
                                int last)
{
    // One family of translators by the member's operand width.
    auto translate = [this](const uint8_t *d, int limit, uint32_t p, uint32_t t) {
        return e8t == 2 ? e8ut_crc_wr16(d, limit, p) : e8ut_crc_wr32(d, limit, p, t);
    };
    if (len <= 0)
        return 0;
    const int width = e8t == 2 ? 2 : 4;

    if (e8extra > 0) {
        // The carry is an 0xE8 and fewer than `width` operand bytes: complete
        // it from this piece.
        const int room = 8 - e8extra;
        const int take = len < room ? len : room;
        std::memcpy(e8buf + e8extra, data, static_cast<size_t>(take));
        if (len < room) {
            // The whole piece fits behind the carry: go on with the carry
            // buffer as the piece.
            pos -= static_cast<uint32_t>(e8extra);
            len += e8extra;
            data = e8buf;
        } else {
            const int used = translate(e8buf, e8extra, pos - e8extra, total);
            if (used < 0)
                return used;
            data += used;
            pos += static_cast<uint32_t>(used);
            len -= used;
        }
        e8extra = 0;
    }

    const int overshoot = translate(data, len - width, pos, total);
    if (overshoot < 0)
        return overshoot;
    // The tail: the last `width` bytes (or the whole short piece), less what
    // the translator consumed as operand bytes.  It may hold an 0xE8 whose
    // operand continues in the next piece.
    const int tail = len - width + overshoot;
    int stop = len;
    if (!last) {
        const void *hit = std::memchr(data + tail, call_opcode, static_cast<size_t>(len - tail));
        if (hit)
            stop = static_cast<int>(static_cast<const uint8_t *>(hit) - data);
    }
    if (stop > tail) {
        const size_t n = static_cast<size_t>(stop - tail);
        if (crc_write(data + tail, static_cast<uint32_t>(n)) < 0)
            return err::write_failed;
    }
    const int carried = len - stop;
    std::memmove(e8buf, data + stop, static_cast<size_t>(carried));
    e8extra = carried;
    return 0;
}

}  // namespace oxu
