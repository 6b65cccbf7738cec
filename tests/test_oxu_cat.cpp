// SPDX-License-Identifier: MIT
// oxu cat: exactly the members' bytes, in the order given, from members
// that share a unit, carry call translation (both operand widths) or hold
// every byte value; missing and damaged members, and a full output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_oxu_support.h"

using namespace oxutest;
using testsupport::RunResult;

namespace {

Workspace shared_unit()
{
    std::vector<uint8_t> binary(70000);
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    std::vector<oxuw::MemberSpec> members = {
        file_spec("text.txt", text_bytes("first line\nsecond line\n")),
        file_spec("code32.exe", code_bytes(40000, 3)),
        file_spec("code16.com", code_bytes(30000, 4)),
        file_spec("binary.dat", binary),
        file_spec("empty", {}),
    };
    members[1].translate = 32;
    members[2].translate = 16;
    members.push_back(directory_spec("folder"));
    oxuw::WritePlan plan;
    plan.policy = oxuw::BlockPolicy::mix;
    plan.block_size = 8192;  // members cross block boundaries
    return Workspace(members, plan);
}

}  // namespace

TEST(OxuCat, ExactBytesInTheOrderGiven)
{
    Workspace ws = shared_unit();
    ASSERT_EQ(ws.archive.units.size(), 1u);
    const auto &m = ws.members;
    // Against the unit's order, with a repeat: units are restarted as needed.
    RunResult r = ws.run({"cat", "a.oxu", "binary.dat", "code16.com", "text.txt", "empty",
                          "code32.exe", "binary.dat"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, as_string(m[3].data) + as_string(m[2].data) + as_string(m[0].data) +
                         as_string(m[1].data) + as_string(m[3].data));

    r = testsupport::run_program(oxu_path(),
                                 {"cat", source_path("examples/sample.oxu"), "hello.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, as_string(testsupport::read_file(source_path("examples/sample/hello.c"))));
}

TEST(OxuCat, MissingAndDamagedMembersAreReported)
{
    Workspace ws = shared_unit();
    RunResult r = ws.run({"cat", "a.oxu", "nope", "text.txt", "folder"});
    EXPECT_EQ(r.out, as_string(ws.members[0].data));
    EXPECT_EQ(r.err, "oxu: nope: no such member\noxu: folder: is a directory\n");
    EXPECT_EQ(r.status, 8);

    // Standard output that cannot be written: one message, status 7.
    r = testsupport::run_shell("'" + oxu_path() + "' cat a.oxu binary.dat text.txt >/dev/full",
                               ws.dir.path());
    EXPECT_EQ(r.err, "oxu: cannot write standard output\n");
    EXPECT_EQ(r.status, 7);

    // The last block's payload damaged: binary.dat fails, text.txt is whole.
    const oxuw::BlockInfo &last = ws.archive.blocks.back();
    ws.damage(last.fpos + last.size / 2);
    r = ws.run({"cat", "a.oxu", "binary.dat", "text.txt"});
    EXPECT_EQ(r.err.rfind("oxu: binary.dat: ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.substr(r.out.size() - ws.members[0].data.size()),
              as_string(ws.members[0].data));
}
