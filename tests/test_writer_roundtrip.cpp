// SPDX-License-Identifier: MIT
// Round trip through the real program: seeded random archives from the
// writer library (random, text-like, repetitive and x86-like members, empty
// members, directories; random block plans covering every block method,
// row switches, one to three distance alphabets, both fixed-set variants,
// multimedia regions, call translation, units shared by many members and
// members split across blocks; stubs, comments, stored and LZ directory
// blocks) are listed and extracted with unoxu, which must reproduce every
// member byte for byte, print the expected listing and end with status 0.
//
// The writer is an independent implementation of the format, so a pass
// checks both sides.  OXU_SOAK_SEEDS=N runs N archives per shard instead of
// the default, for a longer soak; OXU_KEEP_FAILED=DIR keeps the archives
// that fail there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"
#include "oxuw/huffman_builder.h"
#include "oxuw/x86_filter.h"
#include "support/random_archive.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

const std::string list_head =
    "      Size   Last Modified   Name\n"
    "---------- ----------------- ------------------------------------------------\n";

std::string expected_listing(const std::vector<oxuw::MemberSpec> &members, const oxuw::ArchiveResult &res)
{
    std::string s = list_head;
    for (const auto &e : res.entries) {
        const oxuw::MemberSpec &m = members[e.member];
        if (!m.directory)
            s += oxuw::listing_line(static_cast<uint32_t>(m.data.size()), m.time, m.date, m.name);
    }
    return s;
}

std::string shown_comment(const oxuw::WritePlan &plan)
{
    if (!plan.has_comment)
        return "";
    std::string text(plan.comment.begin(), plan.comment.end());
    return "\n" + text.substr(0, text.find('\0')) + "\n";
}

// Writes, lists and extracts one random archive; failures name the seed.
void round_trip(uint64_t seed)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SoakArchive soak = make_soak_archive(seed);
    const std::vector<oxuw::MemberSpec> &members = soak.members;
    const oxuw::WritePlan &plan = soak.plan;
    const oxuw::ArchiveResult &res = soak.result;

    TempDir dir;
    const std::string archive = dir / "t.oxu";
    write_file(archive, res.bytes);

    RunResult list = run_program(unoxu_path(), {"-l", archive});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(list.out, shown_comment(plan) + expected_listing(members, res));

    const std::string out = dir / "x";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    RunResult ex = run_program(unoxu_path(), {"-o" + out, archive});
    EXPECT_EQ(ex.status, 0);
    EXPECT_EQ(ex.err, "");
    for (const auto &m : members) {
        std::string path = out + "/" + m.name;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (m.directory) {
            EXPECT_TRUE(path_exists(path)) << m.name;
            continue;
        }
        ASSERT_TRUE(path_exists(path)) << m.name;
        std::vector<unsigned char> got = read_file(path);
        EXPECT_TRUE(got == m.data) << m.name << ": " << got.size() << " bytes, expected " << m.data.size();
    }
    if (const char *keep = std::getenv("OXU_KEEP_FAILED"); keep && ::testing::Test::HasFailure())
        write_file(std::string(keep) + "/seed" + std::to_string(seed) + ".oxu", res.bytes);
}

class WriterRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(WriterRoundTrip, RandomArchivesExtractExactly)
{
    const int n = soak_archives_per_shard();
    for (int i = 0; i < n && !HasFailure(); ++i)
        round_trip(soak_seed(GetParam(), i));
}

INSTANTIATE_TEST_SUITE_P(Shards, WriterRoundTrip, ::testing::Range(0, soak_shards));

// One member far larger than a block, in LZ blocks whose history reaches
// the full 512 KiB and in blocks of every method in turn: long matches,
// repeat distances and the history kept across block boundaries.
TEST(WriterRoundTrip, LargeMemberAcrossManyBlocks)
{
    Rng rng(99);
    oxuw::MemberSpec m;
    m.name = "big.bin";
    m.data = repetitive(rng, 3000000);
    std::vector<uint8_t> text = text_like(rng, 1500000);
    m.data.insert(m.data.end(), text.begin(), text.end());
    for (auto policy : {oxuw::BlockPolicy::lz, oxuw::BlockPolicy::mix, oxuw::BlockPolicy::random}) {
        oxuw::WritePlan plan;
        plan.policy = policy;
        plan.block_size = 0x60000;
        plan.seed = 5;
        oxuw::ArchiveResult res = oxuw::write_archive({m}, plan);
        TempDir dir;
        write_file(dir / "t.oxu", res.bytes);
        RunResult ex = run_program(unoxu_path(), {"-o" + dir.path(), dir / "t.oxu"});
        EXPECT_EQ(ex.status, 0);
        EXPECT_EQ(ex.err, "");
        EXPECT_TRUE(read_file(dir / "big.bin") == m.data);
    }
}

// Byte frequencies that follow the Fibonacci numbers make an unlimited
// Huffman code deeper than 16 bits; the writer must limit it (to a complete
// code) and the reader must decode the result.
TEST(WriterRoundTrip, CodesDeeperThanSixteenBitsAreLimited)
{
    std::vector<uint32_t> fib = {1, 1};
    while (fib.size() < 26)
        fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    std::vector<uint8_t> lengths = oxuw::build_code_lengths(fib.data(), static_cast<int>(fib.size()), 16);
    double kraft = 0;
    for (uint8_t l : lengths) {
        EXPECT_GE(l, 1);
        EXPECT_LE(l, 16);
        kraft += 1.0 / static_cast<double>(1u << l);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);

    Rng rng(7);
    oxuw::MemberSpec m;
    m.name = "fib.bin";
    for (size_t b = 0; b < fib.size(); ++b)
        m.data.insert(m.data.end(), fib[b], static_cast<uint8_t>(b * 7));
    std::shuffle(m.data.begin(), m.data.end(), rng);
    oxuw::WritePlan plan;
    plan.lz.level = 0;  // literals only: their code is the deep one
    plan.lz.fixed = 0;
    plan.lz.rows = 1;
    oxuw::ArchiveResult res = oxuw::write_archive({m}, plan);
    TempDir dir;
    write_file(dir / "t.oxu", res.bytes);
    RunResult ex = run_program(unoxu_path(), {"-o" + dir.path(), dir / "t.oxu"});
    EXPECT_EQ(ex.status, 0);
    EXPECT_TRUE(read_file(dir / "fib.bin") == m.data);
}

}  // namespace
