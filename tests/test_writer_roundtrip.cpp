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
#include "support/run_program.h"

using namespace testsupport;

namespace {

constexpr int shard_count = 8;
#if defined(__SANITIZE_ADDRESS__)
constexpr int archives_per_shard = 12;  // every process is several times slower there
#else
constexpr int archives_per_shard = 40;
#endif

const std::string list_head =
    "      Size   Last Modified   Name\n"
    "---------- ----------------- ------------------------------------------------\n";

using Rng = std::mt19937_64;

uint64_t pick(Rng &rng, uint64_t n)
{
    return n == 0 ? 0 : rng() % n;
}

std::vector<uint8_t> text_like(Rng &rng, size_t n)
{
    static const char *const words[] = {"the", "archive", "block", "member", "of", "and", "history",
                                        "decoder", "a", "to", "length", "distance", "code", "row",
                                        "unit", "stream", "\n", "data", "is", "in"};
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char *w = words[pick(rng, std::size(words))];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        out.push_back(pick(rng, 12) == 0 ? '.' : ' ');
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> repetitive(Rng &rng, size_t n)
{
    std::vector<uint8_t> out;
    while (out.size() < n) {
        switch (pick(rng, 3)) {
        case 0:  // a run of one byte
            out.insert(out.end(), 1 + pick(rng, 3000), static_cast<uint8_t>(rng()));
            break;
        case 1: {  // a short pattern repeated
            std::vector<uint8_t> pat(1 + pick(rng, 7));
            for (auto &b : pat)
                b = static_cast<uint8_t>(rng());
            for (uint64_t k = pick(rng, 500); k > 0; --k)
                out.insert(out.end(), pat.begin(), pat.end());
            break;
        }
        default:  // a copy of something earlier, far or near
            if (!out.empty()) {
                size_t from = pick(rng, out.size());
                size_t len = std::min<size_t>(1 + pick(rng, 40000), out.size() - from);
                std::vector<uint8_t> piece(out.begin() + static_cast<std::ptrdiff_t>(from),
                                           out.begin() + static_cast<std::ptrdiff_t>(from + len));
                out.insert(out.end(), piece.begin(), piece.end());
            }
            break;
        }
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> x86_like(Rng &rng, size_t n)
{
    std::vector<uint8_t> out;
    while (out.size() < n) {
        if (pick(rng, 6) == 0) {
            out.push_back(0xE8);
            uint32_t v = static_cast<uint32_t>(pick(rng, 2) ? pick(rng, n + 16) - out.size() : rng());
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        } else {
            static const uint8_t ops[] = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0xC3, 0x90, 0xE8, 0xFF};
            out.push_back(ops[pick(rng, std::size(ops))]);
        }
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> contents(Rng &rng)
{
    size_t n;
    switch (pick(rng, 6)) {
    case 0: n = 0; break;
    case 1: n = 1 + pick(rng, 16); break;
    case 2: n = pick(rng, 2000); break;
    case 3: n = pick(rng, 30000); break;
    default: n = pick(rng, 60000); break;
    }
    switch (pick(rng, 5)) {
    case 0: {
        std::vector<uint8_t> v(n);
        for (auto &b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }
    case 1: return text_like(rng, n);
    case 2: return x86_like(rng, n);
    default: return repetitive(rng, n);
    }
}

std::string random_component(Rng &rng, std::set<std::string> &used)
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    for (;;) {
        std::string s;
        for (uint64_t k = 1 + pick(rng, 10); k > 0; --k)
            s += chars[pick(rng, sizeof chars - 1)];
        if (pick(rng, 3) == 0)
            s += ".txt";
        if (used.insert(s).second)
            return s;
    }
}

std::vector<oxuw::MemberSpec> random_members(Rng &rng)
{
    std::vector<oxuw::MemberSpec> members;
    std::vector<std::string> dirs = {""};
    std::set<std::string> used;
    for (uint64_t n = 1 + pick(rng, pick(rng, 4) == 0 ? 60 : 12); n > 0; --n) {
        oxuw::MemberSpec m;
        const std::string &parent = dirs[pick(rng, dirs.size())];
        m.name = (parent.empty() ? "" : parent + "\\") + random_component(rng, used);
        m.time = static_cast<uint16_t>(rng());
        m.date = static_cast<uint16_t>(rng());
        if (pick(rng, 4) == 0)
            m.comment = std::string(pick(rng, 79), 'c');
        if (pick(rng, 4) == 0)
            m.extra.assign(pick(rng, 40), static_cast<uint8_t>(rng()));
        m.version = static_cast<uint16_t>(pick(rng, 0x10B) | (pick(rng, 4) == 0 ? 0xF000 : 0));
        if (pick(rng, 5) == 0) {
            m.directory = true;
            dirs.push_back(m.name);
        } else {
            m.data = contents(rng);
            m.skiplen = static_cast<uint16_t>(pick(rng, 4) == 0 ? pick(rng, 300) : 0);
            m.translate = static_cast<int>(pick(rng, 4) == 0 ? (pick(rng, 2) ? 16 : 32) : 0);
            if (m.translate == 32 && !oxuw::x86_translation_exact(4, m.data.size()))
                m.translate = 0;
        }
        m.attrib = static_cast<uint8_t>(pick(rng, 2) ? 0x20 : 0);
        members.push_back(std::move(m));
    }
    return members;
}

oxuw::WritePlan random_plan(Rng &rng, uint64_t seed, const std::vector<oxuw::MemberSpec> &members)
{
    uint64_t total = 0;
    for (const auto &m : members)
        total += m.data.size() + 11 + m.skiplen;
    oxuw::WritePlan plan;
    plan.seed = seed;
    plan.threads = 1;
    static const oxuw::BlockPolicy policies[] = {oxuw::BlockPolicy::random, oxuw::BlockPolicy::random,
                                                 oxuw::BlockPolicy::random, oxuw::BlockPolicy::lz,
                                                 oxuw::BlockPolicy::bwt,    oxuw::BlockPolicy::stored,
                                                 oxuw::BlockPolicy::mix};
    plan.policy = policies[pick(rng, std::size(policies))];
    // Tiny blocks, but not so many that one archive takes seconds.
    plan.block_size = static_cast<uint32_t>(
        std::max<uint64_t>(1 + pick(rng, pick(rng, 2) ? 5000 : 300000), total / 400));
    plan.members_per_unit = static_cast<uint32_t>(pick(rng, 4));
    plan.multimedia = pick(rng, 3) == 0;
    plan.overlap_row = static_cast<int>(pick(rng, 3));
    plan.overlap_col = static_cast<int>(pick(rng, 8));
    plan.lz.level = static_cast<int>(pick(rng, 8));
    plan.lz_directory = pick(rng, 2) == 0;
    plan.entries_per_dir_block = static_cast<uint32_t>(pick(rng, 4));
    if (pick(rng, 4) == 0) {
        plan.has_comment = true;
        plan.comment.resize(1 + pick(rng, pick(rng, 2) ? 100 : 4175));
        for (auto &b : plan.comment)
            b = static_cast<uint8_t>(' ' + pick(rng, 95));
    }
    if (pick(rng, 5) == 0) {
        plan.stub.resize(pick(rng, 32726));
        for (auto &b : plan.stub)
            b = static_cast<uint8_t>(pick(rng, 64));  // never the signature's letters
    }
    return plan;
}

// Directories first, then the files in a random order: units keep member
// order, so the reader has to go back and restart units.
std::vector<size_t> shuffled_entries(Rng &rng, const std::vector<oxuw::MemberSpec> &members)
{
    std::vector<size_t> dirs, files;
    for (size_t i = 0; i < members.size(); ++i)
        (members[i].directory ? dirs : files).push_back(i);
    std::shuffle(files.begin(), files.end(), rng);
    dirs.insert(dirs.end(), files.begin(), files.end());
    return dirs;
}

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

int archives_per_test()
{
    if (const char *s = std::getenv("OXU_SOAK_SEEDS"))
        if (int n = std::atoi(s); n > 0)
            return n;
    return archives_per_shard;
}

// Writes, lists and extracts one random archive; failures name the seed.
void round_trip(uint64_t seed)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    std::vector<oxuw::MemberSpec> members = random_members(rng);
    oxuw::WritePlan plan = random_plan(rng, seed, members);
    if (pick(rng, 4) == 0)
        plan.entry_order = shuffled_entries(rng, members);
    oxuw::ArchiveResult res = oxuw::write_archive(members, plan);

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
    const int n = archives_per_test();
    for (int i = 0; i < n && !HasFailure(); ++i)
        round_trip(static_cast<uint64_t>(GetParam()) * 1000003u + static_cast<uint64_t>(i));
}

INSTANTIATE_TEST_SUITE_P(Shards, WriterRoundTrip, ::testing::Range(0, shard_count));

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
