// SPDX-License-Identifier: MIT
// The writer's streaming path: members read from sources a piece at a time,
// unit streams coded in rounds of any size on any number of threads, into a
// sink that is patched at the end.  It must write exactly the archive the
// whole-in-memory path writes (the soak's archives serve as the reference),
// and a member passed over or cut short must still leave an archive that
// unoxu extracts.  The x86 translation and its guess, fed in pieces, must
// agree with the whole-member functions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "oxuw/archive_writer.h"
#include "oxuw/x86_filter.h"
#include "support/random_archive.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out a member's bytes in pieces of random length; with `cut`, ends
// after that many bytes as a failing file does.
class PieceSource final : public oxuw::ContentSource {
public:
    PieceSource(std::shared_ptr<const Bytes> data, uint64_t seed, size_t cut)
        : data_(std::move(data)), rng_(seed), end_(std::min(cut, data_->size()))
    {
    }
    size_t read(uint8_t *buf, size_t cap) override
    {
        size_t n = std::min({cap, end_ - at_, static_cast<size_t>(1 + rng_() % 70000)});
        std::copy(data_->begin() + static_cast<std::ptrdiff_t>(at_),
                  data_->begin() + static_cast<std::ptrdiff_t>(at_ + n), buf);
        at_ += n;
        return n;
    }

private:
    std::shared_ptr<const Bytes> data_;
    std::mt19937_64 rng_;
    size_t end_;
    size_t at_ = 0;
};

class BytesSink final : public oxuw::ArchiveSink {
public:
    void write(const uint8_t *data, size_t n) override { bytes.insert(bytes.end(), data, data + n); }
    void patch(uint64_t pos, const uint8_t *data, size_t n) override
    {
        ASSERT_LE(pos + n, bytes.size());
        std::copy(data, data + n, bytes.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    Bytes bytes;
};

// The members with their contents behind sources; `dropped` members'
// sources are null, `cut` members end after half their bytes.
std::vector<oxuw::MemberSpec> streamed(const std::vector<oxuw::MemberSpec> &members, uint64_t seed,
                                       const std::vector<size_t> &dropped = {}, const std::vector<size_t> &cut = {})
{
    std::vector<oxuw::MemberSpec> out = members;
    for (size_t i = 0; i < out.size(); ++i) {
        oxuw::MemberSpec &m = out[i];
        if (m.directory)
            continue;
        auto data = std::make_shared<const Bytes>(std::move(m.data));
        m.data.clear();
        m.size = data->size();
        const bool drop = std::count(dropped.begin(), dropped.end(), i) != 0;
        const size_t end = std::count(cut.begin(), cut.end(), i) != 0 ? data->size() / 2 : data->size();
        m.open = [data, seed, i, drop, end]() -> std::unique_ptr<oxuw::ContentSource> {
            if (drop)
                return nullptr;
            return std::make_unique<PieceSource>(data, seed * 7919 + i, end);
        };
    }
    return out;
}

TEST(WriterStreaming, RoundsAndPiecesWriteTheSameArchive)
{
    // Soak archives cover every policy, translation, multimedia regions and
    // units of many members; rounds from one byte (a block per round) to
    // more than most units.
    for (uint64_t seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SoakArchive soak = make_soak_archive(seed);
        const uint64_t rounds[] = {1, 1000 + seed * 7777, 1 << 20};
        oxuw::WritePlan plan = soak.plan;
        plan.round_bytes = rounds[seed % 3];
        plan.threads = 1 + static_cast<int>(seed % 4);
        BytesSink sink;
        const oxuw::ArchiveResult res = oxuw::write_archive(streamed(soak.members, seed), plan, sink);
        ASSERT_TRUE(sink.bytes == soak.result.bytes);
        EXPECT_TRUE(res.bytes.empty());
        ASSERT_EQ(res.entries.size(), soak.result.entries.size());
        ASSERT_EQ(res.blocks.size(), soak.result.blocks.size());
        for (size_t k = 0; k < res.blocks.size(); ++k)
            EXPECT_EQ(res.blocks[k].fpos, soak.result.blocks[k].fpos);
        for (size_t k = 0; k < res.entries.size(); ++k)
            EXPECT_EQ(res.entries[k].fields.crc, soak.result.entries[k].fields.crc);
    }
}

TEST(WriterStreaming, LongUnitsKeepTheirHistoryAcrossRounds)
{
    // Units of several MiB, so that LZ blocks reach back the full 512 KiB
    // over round boundaries, with multimedia regions and translation.
    Rng rng(21);
    std::vector<oxuw::MemberSpec> members(3);
    members[0].name = "text";
    members[0].data = text_like(rng, 1300000);
    members[1].name = "rep";
    members[1].data = repetitive(rng, 600000);
    members[1].translate = 32;
    members[2].name = "tail";
    members[2].data = text_like(rng, 300000);
    for (oxuw::BlockPolicy policy : {oxuw::BlockPolicy::lz, oxuw::BlockPolicy::mix, oxuw::BlockPolicy::random}) {
        oxuw::WritePlan plan;
        plan.policy = policy;
        plan.multimedia = true;
        plan.lz.level = 1;
        const oxuw::ArchiveResult whole = oxuw::write_archive(members, plan);
        for (uint64_t round : {1, 300000}) {
            plan.round_bytes = round;
            BytesSink sink;
            oxuw::write_archive(streamed(members, round), plan, sink);
            EXPECT_TRUE(sink.bytes == whole.bytes) << "policy " << static_cast<int>(policy) << " round " << round;
        }
    }
}

// Extracts the archive and compares every expected file.
void expect_extracts(const Bytes &archive, const std::vector<std::pair<std::string, Bytes>> &files)
{
    TempDir dir;
    write_file(dir / "a.oxu", archive);
    ASSERT_EQ(::mkdir((dir / "x").c_str(), 0755), 0);
    RunResult ex = run_program(unoxu_path(), {"-o" + dir / "x", dir / "a.oxu"});
    EXPECT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(ex.err, "");
    RunResult list = run_program("/usr/bin/find", {".", "-type", "f"}, dir / "x");
    EXPECT_EQ(static_cast<size_t>(std::count(list.out.begin(), list.out.end(), '\n')), files.size()) << list.out;
    for (const auto &[name, data] : files) {
        ASSERT_TRUE(path_exists(dir / "x/" + name)) << name;
        EXPECT_TRUE(read_file(dir / "x/" + name) == data) << name;
    }
}

TEST(WriterStreaming, MembersPassedOverOrCutShortLeaveAWholeArchive)
{
    // Four files in one unit of 64 KiB blocks; the first ends exactly on a
    // block boundary, so passing over all that follow it leaves the unit
    // without its last block until an empty one closes it.
    Rng rng(11);
    std::vector<oxuw::MemberSpec> members(4);
    const size_t sizes[] = {2 * 65536 - 11, 100000, 0, 3000};
    for (size_t i = 0; i < 4; ++i) {
        members[i].name = "f" + std::to_string(i);
        members[i].data = text_like(rng, sizes[i]);
    }
    struct Case {
        std::vector<size_t> dropped, cut;
    };
    const Case cases[] = {{{0}, {}}, {{1}, {}}, {{1, 2, 3}, {}}, {{0, 1, 2, 3}, {}}, {{2}, {1}}, {{}, {0, 3}}};
    for (oxuw::BlockPolicy policy : {oxuw::BlockPolicy::lz, oxuw::BlockPolicy::bwt, oxuw::BlockPolicy::mix}) {
        for (const Case &c : cases) {
            oxuw::WritePlan plan;
            plan.policy = policy;
            plan.block_size = 65536;
            plan.round_bytes = 70000;
            BytesSink sink;
            const oxuw::ArchiveResult res = oxuw::write_archive(streamed(members, 5, c.dropped, c.cut), plan, sink);
            std::vector<std::pair<std::string, Bytes>> expected;
            for (size_t i = 0; i < 4; ++i) {
                if (std::count(c.dropped.begin(), c.dropped.end(), i))
                    continue;
                Bytes data = members[i].data;
                if (std::count(c.cut.begin(), c.cut.end(), i))
                    std::fill(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2), data.end(), 0);
                expected.emplace_back(members[i].name, data);
            }
            EXPECT_EQ(res.entries.size(), expected.size());
            expect_extracts(sink.bytes, expected);
        }
    }
}

TEST(WriterStreaming, X86TranslationAndGuessInPiecesMatchWholeMembers)
{
    std::mt19937 rng(8);
    for (int round = 0; round < 200; ++round) {
        const size_t total = round < 100 ? rng() % 60 : rng() % 20000;
        Bytes m(total);
        for (auto &b : m)
            b = rng() % 4 == 0 ? 0xE8 : static_cast<uint8_t>(rng());
        if (round % 2)  // calls into the member, as code has them
            for (size_t i = 0; i + 5 < total; i += 1 + rng() % 30) {
                m[i] = 0xE8;
                const uint32_t rel = static_cast<uint32_t>(rng() % total) - static_cast<uint32_t>(i + 1);
                for (int b = 0; b < 4; ++b)
                    m[i + 1 + static_cast<size_t>(b)] = static_cast<uint8_t>(rel >> (8 * b));
            }
        for (int width : {2, 4}) {
            Bytes whole = m;
            oxuw::translate_x86(whole.data(), whole.size(), width);
            // Pieces arrive at random; each advance sees what has arrived.
            Bytes t = m;
            oxuw::X86Translator tr(width, total);
            oxuw::X86CodeGuess guess(total);
            uint64_t avail = 0;
            while (avail < total) {
                avail = std::min<uint64_t>(total, avail + 1 + rng() % 9);
                tr.advance(t.data() + tr.done(), avail);
                guess.advance(m.data() + guess.done(), avail);
                ASSERT_LE(tr.done(), avail);
            }
            tr.advance(t.data() + tr.done(), total);
            ASSERT_EQ(tr.done(), total);
            ASSERT_EQ(t, whole) << "width " << width << " total " << total;
            EXPECT_EQ(guess.looks_like_code(), oxuw::x86_looks_like_code(m.data(), m.size()));
        }
    }
}

}  // namespace
