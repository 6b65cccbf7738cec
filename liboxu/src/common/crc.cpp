// SPDX-License-Identifier: MIT
// CRC-32 table and block update.
//
// crctbl is built at compile time from the polynomial by the bit-wise rule.  block_crc must
// give exactly the register of the byte-wise table step; two faster routes
// reach the same value:
//  - on x86 processors with carry-less multiplication, long runs are folded
//    16 bytes per lane, four lanes at a time (eight, two per instruction,
//    where the wide form of the multiplication exists), then reduced to 32
//    bits (Barrett reduction); the fold constants are powers of x modulo
//    the polynomial, in the same reflected bit order as the table;
//  - elsewhere, eight bytes per step ("slicing"): crcslice[k][b] is the
//    register contribution of byte b followed by k zero bytes, derived from
//    crctbl, also at compile time.
// Short runs and the bytes left over take the byte-wise step.
#include "common/crc.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define UNOXU_CRC_CLMUL 1
#endif

namespace oxu {
namespace {

constexpr uint32_t crc_polynomial = 0xEDB88320u;

struct CrcTables {
    uint32_t crctbl[256];       // byte-wise table
    uint32_t crcslice[8][256];  // [k][b]: contribution of byte b followed by k zero bytes
};

constexpr CrcTables make_crc_tables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ crc_polynomial : c >> 1;
        t.crctbl[i] = c;
    }
    for (int b = 0; b < 256; ++b) {
        t.crcslice[0][b] = t.crctbl[b];
        for (int k = 1; k < 8; ++k) {
            const uint32_t prev = t.crcslice[k - 1][b];
            t.crcslice[k][b] = t.crctbl[prev & 0xFF] ^ (prev >> 8);
        }
    }
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();
constexpr const uint32_t (&crctbl)[256] = crc_tables.crctbl;
constexpr const uint32_t (&crcslice)[8][256] = crc_tables.crcslice;
static_assert(crc_tables.crctbl[128] == crc_polynomial);

uint32_t crc_bytewise(const uint8_t *data, size_t length, uint32_t crc)
{
    while (length--)
        crc = crctbl[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc_sliced(const uint8_t *data, size_t length, uint32_t crc)
{
    while (length >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, data, 4);
        std::memcpy(&hi, data + 4, 4);
        lo ^= crc;
        crc = crcslice[7][lo & 0xFF] ^ crcslice[6][(lo >> 8) & 0xFF] ^
              crcslice[5][(lo >> 16) & 0xFF] ^ crcslice[4][lo >> 24] ^
              crcslice[3][hi & 0xFF] ^ crcslice[2][(hi >> 8) & 0xFF] ^
              crcslice[1][(hi >> 16) & 0xFF] ^ crcslice[0][hi >> 24];
        data += 8;
        length -= 8;
    }
    return crc_bytewise(data, length, crc);
}

#ifdef UNOXU_CRC_CLMUL

// Below this many bytes the set-up of the folding costs more than it saves.
constexpr size_t clmul_min_length = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i load_lane(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// lane * x^(128 + k) folded onto next: both halves of the lane multiplied by
// their constant, the products added to the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i next,
                                                              __m128i k)
{
    const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The 128-bit remainder x1 (bytes still to be divided) reduced to the
// 32-bit register: 128 bits to 64, then 96 to 64, then Barrett's step.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t reduce_lane(__m128i x1, __m128i fold1)
{
    const __m128i fold96 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x2r = _mm_clmulepi64_si128(x1, fold1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold96, 0x00), x2r);

    __m128i t = _mm_and_si128(x1, low32);
    t = _mm_clmulepi64_si128(t, barrett, 0x10);
    t = _mm_and_si128(t, low32);
    t = _mm_clmulepi64_si128(t, barrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

__attribute__((target("vpclmulqdq,avx2"))) inline __m256i load_lanes(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("vpclmulqdq,avx2"))) inline __m256i fold_lanes(__m256i lanes, __m256i next,
                                                                     __m256i k)
{
    const __m256i lo = _mm256_clmulepi64_epi128(lanes, k, 0x00);
    const __m256i hi = _mm256_clmulepi64_epi128(lanes, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

// The same folding two lanes per instruction, on processors with the wide
// carry-less multiplication: four 32-byte registers take 128 bytes a step
// (constants x^(1024+32), x^(1024-32)), are folded into one at 32-byte
// distances (x^(256+32), x^(256-32)), and its two lanes into one.
// Returns the 128-bit remainder of length bytes (a multiple of 128, at
// least 256).
__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) __m128i fold_wide(const uint8_t *data,
                                                                            size_t length,
                                                                            uint32_t crc)
{
    const __m256i fold1024 = _mm256_set_epi64x(0x014a7fe880, 0x01e88ef372, 0x014a7fe880, 0x01e88ef372);
    const __m256i fold256 = _mm256_set_epi64x(0x015a546366, 0x00f1da05aa, 0x015a546366, 0x00f1da05aa);
    __m256i y1 = _mm256_xor_si256(load_lanes(data), _mm256_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0));
    __m256i y2 = load_lanes(data + 32);
    __m256i y3 = load_lanes(data + 64);
    __m256i y4 = load_lanes(data + 96);
    data += 128;
    length -= 128;
    while (length >= 128) {
        y1 = fold_lanes(y1, load_lanes(data), fold1024);
        y2 = fold_lanes(y2, load_lanes(data + 32), fold1024);
        y3 = fold_lanes(y3, load_lanes(data + 64), fold1024);
        y4 = fold_lanes(y4, load_lanes(data + 96), fold1024);
        data += 128;
        length -= 128;
    }
    y1 = fold_lanes(y1, y2, fold256);
    y1 = fold_lanes(y1, y3, fold256);
    y1 = fold_lanes(y1, y4, fold256);
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i low = _mm256_castsi256_si128(y1);
    const __m128i lo = _mm_clmulepi64_si128(low, fold1, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(low, fold1, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), _mm256_extracti128_si256(y1, 1));
}

bool wide_clmul_usable()
{
    return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
}

// Folds length bytes (a multiple of 16, at least 64) into the register.
// Constants: the pairs (x^(4*128+32), x^(4*128-32)) and (x^(128+32),
// x^(128-32)) modulo the polynomial for folding 4 lanes and 1 lane, x^64 mod P
// for the 96-to-64-bit step, and the Barrett pair (P, floor(x^64 / P)), all
// bit-reflected as the register is.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc_folded(const uint8_t *data,
                                                              size_t length, uint32_t crc)
{
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);

    __m128i x1;
    if (length >= 256 && wide_clmul_usable()) {
        const size_t wide = length & ~size_t{127};
        x1 = fold_wide(data, wide, crc);
        data += wide;
        length -= wide;
    } else {
        x1 = _mm_xor_si128(load_lane(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
        __m128i x2 = load_lane(data + 16);
        __m128i x3 = load_lane(data + 32);
        __m128i x4 = load_lane(data + 48);
        data += 64;
        length -= 64;
        while (length >= 64) {
            x1 = fold(x1, load_lane(data), fold4);
            x2 = fold(x2, load_lane(data + 16), fold4);
            x3 = fold(x3, load_lane(data + 32), fold4);
            x4 = fold(x4, load_lane(data + 48), fold4);
            data += 64;
            length -= 64;
        }
        x1 = fold(x1, x2, fold1);
        x1 = fold(x1, x3, fold1);
        x1 = fold(x1, x4, fold1);
    }
    while (length >= 16) {
        x1 = fold(x1, load_lane(data), fold1);
        data += 16;
        length -= 16;
    }
    return reduce_lane(x1, fold1);
}

bool clmul_usable()
{
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

}  // namespace

uint32_t block_crc(const uint8_t *data, size_t length, uint32_t crc)
{
#ifdef UNOXU_CRC_CLMUL
    if (length >= clmul_min_length && clmul_usable()) {
        const size_t folded = length & ~size_t{15};
        crc = crc_folded(data, folded, crc);
        return crc_bytewise(data + folded, length - folded, crc);
    }
#endif
    return crc_sliced(data, length, crc);
}

}  // namespace oxu
