// SPDX-License-Identifier: MIT
// oxu test: every member decoded and checked without writing anything; a
// damaged member is named with what failed and the others still pass.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "test_oxu_support.h"

using namespace oxutest;
using testsupport::RunResult;

namespace {

// File position of byte `k` of member `index`'s data, in an archive of
// stored blocks without call translation.
uint64_t data_position(const Workspace &ws, size_t index, uint64_t k)
{
    for (const oxuw::EntryInfo &info : ws.archive.entries) {
        if (info.member != index)
            continue;
        const oxuw::UnitInfo &unit = ws.archive.units.at(info.unit);
        const uint64_t stream = info.fields.offset + 11 + ws.members[index].skiplen + k;
        for (size_t b = unit.first_block; b < unit.first_block + unit.block_count; ++b) {
            const oxuw::BlockInfo &block = ws.archive.blocks[b];
            if (stream >= block.stream_offset && stream < block.stream_offset + block.blocklen)
                return block.fpos + 6 + (stream - block.stream_offset);
        }
    }
    throw std::logic_error("no such member byte");
}

size_t entries_in(const std::string &dir)
{
    size_t count = 0;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(d);
    return count;
}

Workspace three_units()
{
    std::vector<oxuw::MemberSpec> members = {
        file_spec("one.txt", text_bytes(std::string(5000, 'a'))),
        file_spec("dir\\two.bin", code_bytes(9000, 2)),
        file_spec("three.txt", text_bytes(std::string(7000, 'c'))),
    };
    members.insert(members.begin() + 1, directory_spec("dir"));
    oxuw::WritePlan plan;
    plan.policy = oxuw::BlockPolicy::stored;
    plan.block_size = 4096;
    plan.members_per_unit = 1;
    return Workspace(members, plan);
}

}  // namespace

TEST(OxuTest, GoodArchivesPassAndNothingIsWritten)
{
    Workspace ws = three_units();
    RunResult r = ws.run({"test", "a.oxu"});
    EXPECT_EQ(r.out, "No errors detected\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(entries_in(ws.dir.path()), 1u);  // the archive alone

    r = ws.run({"test", "-q", "a.oxu"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);

    r = testsupport::run_program(oxu_path(), {"test", source_path("examples/sample.oxu")});
    EXPECT_EQ(r.out, "No errors detected\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(OxuTest, DamagedMembersAreNamed)
{
    Workspace ws = three_units();
    // A byte of dir/two.bin's data: its CRC-32 differs, the others pass.
    ws.damage(data_position(ws, 2, 4500));
    RunResult r = ws.run({"test", "a.oxu"});
    EXPECT_EQ(r.out, "");
    char expected[160];
    std::snprintf(expected, sizeof expected, "oxu: dir/two.bin: CRC-32 mismatch (stored %08x, ",
                  ws.archive.entries[2].fields.crc);
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(")\noxu: 1 error detected\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 3);

    // Patterns choose what is tested: the damaged member left out passes.
    r = ws.run({"test", "a.oxu", "*.txt"});
    EXPECT_EQ(r.out, "No errors detected\n");
    EXPECT_EQ(r.status, 0);

    // An invalid block method in three.txt's unit: damaged data, named.
    const oxuw::UnitInfo &unit = ws.archive.units.at(ws.archive.entries[3].unit);
    ws.archive.bytes[ws.archive.blocks[unit.first_block].fpos] |= 0x0F;
    testsupport::write_file(ws / "a.oxu", ws.archive.bytes);
    r = ws.run({"test", "a.oxu"});
    EXPECT_NE(r.err.find("\noxu: three.txt: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\noxu: 2 errors detected\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 3);

    r = ws.run({"test", "a.oxu", "one.txt", "absent"});
    EXPECT_EQ(r.out, "No errors detected\n");
    EXPECT_EQ(r.err, "oxu: filename not matched: absent\n");
    EXPECT_EQ(r.status, 8);
}
