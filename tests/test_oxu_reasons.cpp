// SPDX-License-Identifier: MIT
// The library's reasons as oxu shows them: list -v and test on a damaged
// directory; oxu test on randomly damaged copies of the sample archive,
// where every failure it reports comes with a specific reason (never the
// old catch-all text) and the damage as a whole meets many different ones.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oxuw/crc32.h"
#include "support/run_program.h"
#include "test_oxu_support.h"

using namespace oxutest;

namespace {

// The reason with its numbers turned into '#', so that one kind of damage
// counts once: decimal numbers and the hexadecimal bytes and checks (words
// of hexadecimal digits that hold a digit, or of 2 or 4 letters a to f: no
// word of the reasons is one).
std::string kind_of(const std::string &reason)
{
    std::string kind;
    size_t i = 0;
    while (i < reason.size()) {
        size_t j = i;
        bool digit = false;
        while (j < reason.size() && std::isxdigit(static_cast<unsigned char>(reason[j]))) {
            digit = digit || std::isdigit(static_cast<unsigned char>(reason[j]));
            ++j;
        }
        const bool word_start = i == 0 || !std::isalnum(static_cast<unsigned char>(reason[i - 1]));
        const bool word_end = j == reason.size() || !std::isalnum(static_cast<unsigned char>(reason[j]));
        const bool hex_word = digit || j - i == 2 || j - i == 4;
        if (j > i && hex_word && word_start && word_end) {
            kind += '#';
            i = j;
        } else {
            kind += reason[i++];
        }
    }
    return kind;
}

// A damaged copy of `archive`, by seed: bits flipped anywhere, a byte of
// the directory or of the archive's front (header, comment, first block
// headers) replaced, or the file cut short.
std::vector<uint8_t> damaged_copy(const std::vector<uint8_t> &archive, uint32_t seed)
{
    std::mt19937 rng(seed);
    const auto below = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<uint8_t> bytes = archive;
    const size_t directory = static_cast<size_t>(archive[4] | archive[5] << 8 | archive[6] << 16 |
                                                 archive[7] << 24);
    switch (seed % 4) {
    case 0:
        for (size_t n = 1 + below(3); n > 0; --n)
            bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << below(8));
        break;
    case 1:
        bytes[directory + below(bytes.size() - directory)] = static_cast<uint8_t>(rng());
        break;
    case 2:
        bytes.resize(below(bytes.size()));
        break;
    default:
        bytes[below(150)] = static_cast<uint8_t>(rng());
        break;
    }
    return bytes;
}

}  // namespace

TEST(OxuReasons, RandomDamageOfTheSampleGivesSpecificReasons)
{
    const std::vector<uint8_t> sample = testsupport::read_file(source_path("examples/sample.oxu"));
    ASSERT_GT(sample.size(), 1000u);
    testsupport::TempDir dir;
    std::map<std::string, std::string> kinds;  // kind -> one example
    for (uint32_t seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        testsupport::write_file(dir / "d.oxu", damaged_copy(sample, seed));
        const testsupport::RunResult r = testsupport::run_program(oxu_path(), {"test", "d.oxu"},
                                                                  dir.path());
        EXPECT_EQ(r.err.find("invalid block header or compressed data"), std::string::npos) << r.err;
        std::istringstream lines(r.err);
        std::string line;
        while (std::getline(lines, line)) {
            // "oxu: SUBJECT: STATUS (REASON)"; member verdicts and the
            // summary have no library reason.
            if (line.find("CRC-32 mismatch") != std::string::npos ||
                line.find("data ends early") != std::string::npos ||
                line.find(" detected") != std::string::npos)
                continue;
            const size_t open = line.find(" (");
            ASSERT_NE(open, std::string::npos) << "a failure without its reason: " << line;
            ASSERT_EQ(line.back(), ')') << line;
            const std::string reason = line.substr(open + 2, line.size() - open - 3);
            kinds.emplace(kind_of(reason), reason);
        }
    }
    std::string found;
    for (const auto &[kind, example] : kinds)
        found += "  " + example + "\n";
    EXPECT_GE(kinds.size(), 12u) << "kinds of reason met:\n" << found;
}

TEST(OxuReasons, ListAndTestShowTheReason)
{
    oxuw::WritePlan plan;
    plan.policy = oxuw::BlockPolicy::stored;
    plan.lz_directory = false;
    Workspace ws({file_spec("one.txt", text_bytes("first member")),
                  file_spec("two.txt", text_bytes("second member"))},
                 plan);
    // The second record's name: its check fails.
    const oxuw::EntryInfo &second = ws.archive.entries.at(1);
    const uint64_t record = second.fpos;
    const uint16_t stored = static_cast<uint16_t>(ws.archive.bytes[record + 36] |
                                                  ws.archive.bytes[record + 37] << 8);
    ws.damage(record + 38);
    std::vector<uint8_t> zeroed(ws.archive.bytes.begin() + static_cast<long>(record),
                                ws.archive.bytes.begin() + static_cast<long>(record + second.size));
    zeroed[36] = zeroed[37] = 0;
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "oxu: a.oxu: archive directory is damaged (directory entry 1, block at file "
                  "position %llu: entry record fails its check (stored %04x, computed %04x))\n",
                  static_cast<unsigned long long>(ws.archive.dir_fpos), stored,
                  oxuw::check16(zeroed.data(), zeroed.size()));
    for (const char *command : {"list", "test"}) {
        SCOPED_TRACE(command);
        const testsupport::RunResult r =
            std::string(command) == "list" ? ws.run({"list", "-v", "a.oxu"}) : ws.run({"test", "a.oxu"});
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_EQ(r.status, 3);
    }
}
