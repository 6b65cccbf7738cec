// SPDX-License-Identifier: MIT
// Forward multimedia filter: region choice and the filtered block (see
// mm_encoder.h for which form of each byte the reader adds back).
#include "oxuw/mm_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace oxuw {

namespace {

constexpr size_t segment_size = 4096;

// Order-0 entropy of a histogram, in bits for all its bytes.
double entropy_bits(const std::array<uint32_t, 256> &counts, size_t n)
{
    double bits = 0;
    const double total = static_cast<double>(n);
    for (uint32_t c : counts)
        if (c != 0)
            bits -= c * std::log2(c / total);
    return bits;
}

}  // namespace

std::vector<MmSwitch> choose_mm_regions(const uint8_t *data, size_t len, size_t history_len)
{
    std::vector<MmSwitch> switches;
    uint8_t current = 0;
    std::array<std::array<uint32_t, 256>, mm_max_distance + 1> counts;
    for (size_t a = 0; a < len; a += segment_size) {
        const size_t b = std::min(len, a + segment_size);
        for (auto &c : counts)
            c.fill(0);
        for (size_t q = a; q < b; ++q) {
            ++counts[0][data[q]];
            for (int d = 1; d <= mm_max_distance; ++d)
                if (q >= static_cast<size_t>(d))
                    ++counts[d][static_cast<uint8_t>(data[q] - data[q - d])];
        }
        const size_t n = b - a;
        const double plain = entropy_bits(counts[0], n);
        int best = 0;
        double best_bits = plain;
        for (int d = 1; d <= mm_max_distance; ++d) {
            size_t m = 0;
            for (uint32_t c : counts[d])
                m += c;
            if (m == 0)
                continue;
            // Scale to the whole segment when its first bytes had no partner.
            double bits = entropy_bits(counts[d], m) * static_cast<double>(n) / static_cast<double>(m);
            if (bits < best_bits) {
                best_bits = bits;
                best = d;
            }
        }
        // Deltas destroy what LZ finds in text and code, where they rarely
        // win anyway; demand a clear gain.
        const uint8_t choice =
            (best != 0 && best_bits < 0.85 * plain - 0.25 * static_cast<double>(n)) ? static_cast<uint8_t>(best) : 0;
        if (choice != current) {
            MmSwitch sw;
            sw.offset = static_cast<uint32_t>(a);
            sw.distance = choice;
            // The reader has no byte before its buffer: start a region no
            // earlier than d bytes into it.
            if (choice != 0 && a + history_len < choice)
                sw.offset = static_cast<uint32_t>(choice - history_len);
            if (sw.offset < b) {
                switches.push_back(sw);
                current = choice;
            }
        }
    }
    if (switches.size() > mm_max_switches)  // cannot happen with segments of 4096 and 20-bit blocks
        switches.resize(mm_max_switches);
    return switches;
}

void apply_mm_filter(const uint8_t *data, size_t len, const uint8_t *history, size_t history_len,
                     const std::vector<MmSwitch> &switches, uint8_t *filtered)
{
    if (switches.size() > mm_max_switches)
        throw std::invalid_argument("apply_mm_filter: more than 1024 region switches");
    for (size_t i = 0; i < switches.size(); ++i) {
        const MmSwitch &sw = switches[i];
        if (sw.offset >= len || sw.distance > mm_max_distance || (i > 0 && sw.offset < switches[i - 1].offset))
            throw std::invalid_argument("apply_mm_filter: switch out of order, past the block or "
                                        "with a distance above 7");
        const size_t end = i + 1 < switches.size() ? switches[i + 1].offset : len;
        if (sw.distance != 0 && sw.offset < end && sw.offset + history_len < sw.distance)
            throw std::invalid_argument("apply_mm_filter: region reaches before the reader's buffer");
    }
    std::copy(data, data + len, filtered);
    for (size_t i = 0; i < switches.size(); ++i) {
        const size_t d = switches[i].distance;
        if (d == 0)
            continue;
        const size_t begin = switches[i].offset;
        const size_t end = i + 1 < switches.size() ? switches[i + 1].offset : len;
        for (size_t q = begin; q < end; ++q) {
            const uint8_t before = q >= d ? data[q - d] : history[static_cast<ptrdiff_t>(q) - static_cast<ptrdiff_t>(d)];
            filtered[q] = static_cast<uint8_t>(data[q] - before);
        }
    }
}

MmBlock mm_filter_block(const uint8_t *data, size_t len, const uint8_t *history, size_t history_len)
{
    MmBlock block;
    block.switches = choose_mm_regions(data, len, history_len);
    block.filtered.resize(len);
    apply_mm_filter(data, len, history, history_len, block.switches, block.filtered.data());
    return block;
}

}  // namespace oxuw
