// SPDX-License-Identifier: MIT
// Seeded random archives of the round-trip soak, made with the writer
// library: random, text-like, repetitive and x86-like members, empty
// members, directories; random block plans covering every block method,
// row switches, distance alphabets, multimedia regions, call translation,
// units shared by many members, stubs, comments, stored and LZ directory
// blocks, and now and then a shuffled directory order.  Shared by the
// round-trip test and the thread-equivalence test, which must see the very
// same archives.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"

namespace testsupport {

using Rng = std::mt19937_64;

// A number below n (0 when n is 0).
uint64_t pick(Rng &rng, uint64_t n);

std::vector<uint8_t> text_like(Rng &rng, size_t n);
std::vector<uint8_t> repetitive(Rng &rng, size_t n);

std::vector<oxuw::MemberSpec> random_members(Rng &rng);
oxuw::WritePlan random_plan(Rng &rng, uint64_t seed, const std::vector<oxuw::MemberSpec> &members);
// Directories first, then the files in a random order.
std::vector<size_t> shuffled_entries(Rng &rng, const std::vector<oxuw::MemberSpec> &members);

// The soak: `soak_shards` shards of soak_archives_per_shard() archives;
// archive i of shard s has the seed soak_seed(s, i).
constexpr int soak_shards = 8;
// Archives per shard: OXU_SOAK_SEEDS when set, else a default (smaller
// under the sanitizers, where every process is several times slower).
int soak_archives_per_shard();
inline uint64_t soak_seed(int shard, int index)
{
    return static_cast<uint64_t>(shard) * 1000003u + static_cast<uint64_t>(index);
}

struct SoakArchive {
    std::vector<oxuw::MemberSpec> members;
    oxuw::WritePlan plan;
    oxuw::ArchiveResult result;  // result.bytes is the archive file
};

SoakArchive make_soak_archive(uint64_t seed);

}  // namespace testsupport
