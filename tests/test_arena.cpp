// SPDX-License-Identifier: MIT
// The payload arena on its own: runs of granules handed out and given back,
// no two live payloads overlapping, and payloads that find no room (or a
// region that could not be mapped) living on the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "parallel/arena.h"

using oxu::Payload;
using oxu::PayloadArena;

namespace {

constexpr size_t granule = PayloadArena::granule;

bool overlaps(const uint8_t *a, size_t an, const uint8_t *b, size_t bn)
{
    return a < b + bn && b < a + an;
}

}  // namespace

TEST(EngineArena, RunsAreDisjointAndComeBackWhenGiven)
{
    PayloadArena arena(8 * granule);
    uint8_t *a = arena.take(3 * granule);
    uint8_t *b = arena.take(granule + 1);  // two granules
    uint8_t *c = arena.take(3 * granule);
    ASSERT_TRUE(a && b && c);
    EXPECT_FALSE(overlaps(a, 3 * granule, b, 2 * granule));
    EXPECT_FALSE(overlaps(b, 2 * granule, c, 3 * granule));
    EXPECT_FALSE(overlaps(a, 3 * granule, c, 3 * granule));
    // Eight granules, all taken: nothing more, not even one byte.
    EXPECT_EQ(arena.take(1), nullptr);
    // A hole of two granules takes two, not three.
    arena.give(b, granule + 1);
    EXPECT_EQ(arena.take(3 * granule), nullptr);
    uint8_t *d = arena.take(2 * granule);
    EXPECT_EQ(d, b);
    arena.give(a, 3 * granule);
    arena.give(c, 3 * granule);
    arena.give(d, 2 * granule);
    // Everything given back: the whole region is one run again.
    uint8_t *whole = arena.take(8 * granule);
    ASSERT_NE(whole, nullptr);
    std::memset(whole, 0xA5, 8 * granule);  // all of it is writable
    EXPECT_EQ(arena.take(1), nullptr);
    EXPECT_EQ(arena.take(0), nullptr);
    EXPECT_EQ(arena.take(9 * granule), nullptr);
}

// Payloads allocated and reset in a mixed order never overlap, whatever
// the search meets; each keeps its bytes until it is reset.
TEST(EngineArena, PayloadsKeepTheirBytesAndMoveOut)
{
    PayloadArena arena(16 * granule);
    std::vector<Payload> live;
    const size_t sizes[] = {granule / 2, 3 * granule, granule, 5 * granule, 2 * granule,
                            granule * 4 + 7, 1, 0, 6 * granule};
    uint8_t mark = 1;
    for (size_t size : sizes) {
        Payload p;
        ASSERT_TRUE(p.allocate(&arena, size));
        EXPECT_EQ(p.size(), size);
        if (size)
            std::memset(p.data(), mark, size);
        ++mark;
        live.push_back(std::move(p));
        if (live.size() == 3)
            live.erase(live.begin() + 1);  // a hole in the middle
    }
    for (size_t i = 0; i < live.size(); ++i) {
        for (size_t j = i + 1; j < live.size(); ++j) {
            if (live[i].size() && live[j].size()) {
                EXPECT_FALSE(overlaps(live[i].data(), live[i].size(), live[j].data(), live[j].size()));
            }
        }
    }
    // Each still holds the one value it was filled with.
    for (const Payload &p : live) {
        if (p.size()) {
            EXPECT_TRUE(std::all_of(p.data(), p.data() + p.size(),
                                    [&](uint8_t v) { return v == p.data()[0]; }));
        }
    }
    // Moving leaves the source empty; the destination owns the bytes.
    Payload moved = std::move(live.back());
    EXPECT_EQ(live.back().size(), 0u);
    EXPECT_EQ(moved.size(), 6 * granule);
    live.clear();
    moved.reset();
    // All given back.
    EXPECT_NE(arena.take(16 * granule), nullptr);
}

// With no arena, or no room in it, a payload lives on the heap.
TEST(EngineArena, NoRoomMeansTheHeap)
{
    PayloadArena arena(2 * granule);
    Payload full;
    ASSERT_TRUE(full.allocate(&arena, 2 * granule));
    Payload spill;
    ASSERT_TRUE(spill.allocate(&arena, granule));
    std::memset(spill.data(), 7, granule);
    EXPECT_FALSE(overlaps(full.data(), full.size(), spill.data(), spill.size()));
    Payload alone;
    ASSERT_TRUE(alone.allocate(nullptr, 100));
    EXPECT_EQ(alone.size(), 100u);
    full.reset();
    EXPECT_NE(arena.take(2 * granule), nullptr);
}
