// SPDX-License-Identifier: MIT
// oxu list: the plain listing, the detailed one (-v) checked against what
// the writer put where, the JSON Lines listing checked against -v by a JSON
// reader, names that are not text, patterns, and the command-line errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oxu/names.h"
#include "test_oxu_support.h"

using namespace oxutest;
using testsupport::RunResult;

namespace {

// A directory, a text file, 32-bit translated code and a name that is not
// UTF-8 and holds an escape character, in two units of blocks of random
// methods.
Workspace listing_archive()
{
    std::vector<oxuw::MemberSpec> members;
    members.push_back(directory_spec("docs"));
    members.push_back(file_spec("docs\\readme.txt", text_bytes("read me\n")));
    members.back().date = dos_date(1998, 3, 7);
    members.back().time = dos_time(9, 5, 58);
    members.push_back(file_spec("prog.exe", code_bytes(5000, 1)));
    members.back().translate = 32;
    members.push_back(file_spec("caf\xe9\x1b[1m.txt", text_bytes(std::string(3000, 'z'))));
    members.back().comment = "latin-1 name";
    oxuw::WritePlan plan;
    plan.policy = oxuw::BlockPolicy::random;
    plan.block_size = 2048;
    plan.members_per_unit = 2;
    return Workspace(members, plan);
}

// Turns JSON Lines back into the -v line format; the name's bytes come back
// from the escapes for bytes that are not UTF-8.
const char json_to_verbose[] = R"PY(
import json, sys
out = sys.stdout.buffer
for line in sys.stdin.buffer:
    e = json.loads(line)
    if e["type"] == "archive":
        continue
    call = {0: "-", 16: "16", 32: "32"}[e["call_translation"]]
    methods = "+".join(e["unit_methods"]) if e["unit_methods"] else "-"
    text = "%c %02x   %-4s %10d %s %08x %10d %10d %-13s " % (
        "d" if e["type"] == "directory" else "-", e["attributes"], call, e["size"],
        e["modified"].replace("T", " "), e["crc32"], e["unit_position"], e["offset"], methods)
    out.write(text.encode() + e["name"].encode("utf-8", "surrogateescape") + b"\n")
)PY";

// The bytes the units of `units` take in the archive, from their positions
// to their last blocks' ends.
uint64_t stored_bytes(const Workspace &ws, const std::vector<size_t> &units)
{
    uint64_t stored = 0;
    for (size_t u : units) {
        const oxuw::UnitInfo &unit = ws.archive.units.at(u);
        const oxuw::BlockInfo &last = ws.archive.blocks.at(unit.first_block + unit.block_count - 1);
        stored += last.fpos + last.size - unit.fpos;
    }
    return stored;
}

std::string totals_line(uint64_t size, uint64_t files, uint64_t stored)
{
    char text[160];
    std::snprintf(text, sizeof text, "%10llu in %llu file%s, %llu bytes stored (%.1f%%)\n",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(files),
                  files == 1 ? "" : "s", static_cast<unsigned long long>(stored),
                  100.0 * static_cast<double>(stored) / static_cast<double>(size));
    return text;
}

// A name as oxu lists it by default: UTF-8 kept, anything else decoded
// from the code page that the library finds for the archive's names.
std::string listed_name(const Workspace &ws, std::string stored)
{
    oxu::EncodingDetector detector;
    for (const oxuw::MemberSpec &m : ws.members)
        detector.add(m.name);
    for (char &c : stored)
        c = c == '\\' ? '/' : c;
    return oxu::name_to_utf8(stored, detector.result());
}

}  // namespace

TEST(OxuList, PlainListingShowsFilesWithIsoDates)
{
    Workspace ws = listing_archive();
    RunResult r = ws.run({"list", "a.oxu"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(ws.archive.units.size(), 2u);
    EXPECT_EQ(r.out, "         8 1998-03-07 09:05:58 docs/readme.txt\n"
                     "      5000 1980-01-01 00:00:00 prog.exe\n"
                     "      3000 1980-01-01 00:00:00 " + listed_name(ws, ws.members[3].name) +
                         "\n" +
                         totals_line(8008, 3, stored_bytes(ws, {0, 1})));

    // The default extension, as unoxu adds it.
    EXPECT_EQ(ws.run({"list", "a"}).out, r.out);
}

TEST(OxuList, VerboseShowsTheStoredFieldsAndJsonAgrees)
{
    Workspace ws = listing_archive();
    RunResult verbose = ws.run({"list", "-v", "a.oxu"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    const size_t head_end = verbose.out.find('\n') + 1;
    EXPECT_EQ(verbose.out.substr(0, head_end),
              "T Attr Call       Size Date       Time       CRC-32       Unit     Offset "
              "Methods       Name\n");

    // Every entry, directories included, with the writer's positions.
    std::string expected;
    for (const oxuw::EntryInfo &info : ws.archive.entries) {
        const oxuw::MemberSpec &m = ws.members[info.member];
        char line[200];
        std::string methods = "-";
        if (info.unit != SIZE_MAX && !m.data.empty()) {
            const oxuw::UnitInfo &unit = ws.archive.units[info.unit];
            methods = "";
            for (size_t b = unit.first_block; b < unit.first_block + unit.block_count; ++b) {
                const std::string name = ws.archive.blocks[b].method == 2 ? "bwt"
                                         : ws.archive.blocks[b].method == 0 ? "stored" : "lz";
                if (("+" + methods + "+").find("+" + name + "+") == std::string::npos)
                    methods += (methods.empty() ? "" : "+") + name;
            }
        }
        const std::string name = listed_name(ws, m.name);
        std::snprintf(line, sizeof line, "%c %02x   %-4s %10u %s %08x %10u %10u %-13s ",
                      m.directory ? 'd' : '-', info.fields.attrib,
                      m.translate == 32 ? "32" : "-", info.fields.size,
                      m.time == 0 && m.date == dos_date(1980, 1, 1) ? "1980-01-01 00:00:00"
                                                                   : "1998-03-07 09:05:58",
                      info.fields.crc, info.fields.unitpos, info.fields.offset, methods.c_str());
        expected += line + name + "\n";
    }
    const size_t totals_start = verbose.out.rfind('\n', verbose.out.size() - 2) + 1;
    EXPECT_EQ(verbose.out.substr(head_end, totals_start - head_end), expected);
    EXPECT_EQ(verbose.out.substr(totals_start), totals_line(8008, 3, stored_bytes(ws, {0, 1})));

    RunResult json = ws.run({"list", "--json", "a.oxu"});
    ASSERT_EQ(json.status, 0) << json.err;
    testsupport::write_file(ws / "listing.json", json.out);
    testsupport::write_file(ws / "convert.py", json_to_verbose);
    RunResult converted =
        testsupport::run_shell("python3 convert.py < listing.json", ws.dir.path());
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, expected);

    // No raw control byte on any line, and the fields a script needs.
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    // The name as listed, and the stored bytes with the escapes of bytes
    // that are not UTF-8.
    EXPECT_NE(json.out.find("\"name\":\"" + listed_name(ws, ws.members[3].name).substr(0, 5)),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"stored_name\":\"caf\\udce9\\u001b[1m.txt\""), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"stored_name\":\"docs\\\\readme.txt\""), std::string::npos);
    EXPECT_NE(json.out.find("\"comment\":\"latin-1 name\""), std::string::npos);
}

TEST(OxuList, PatternsSelectAndUnmatchedOnesAreReported)
{
    Workspace ws = listing_archive();
    RunResult r = ws.run({"list", "a.oxu", "docs/*", "*.exe"});
    EXPECT_EQ(r.out, "         8 1998-03-07 09:05:58 docs/readme.txt\n"
                     "      5000 1980-01-01 00:00:00 prog.exe\n" +
                         totals_line(5008, 2, stored_bytes(ws, {0})));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // A directory entry counts as matched, though the plain listing omits it.
    r = ws.run({"list", "a.oxu", "docs", "nothing*", "prog.exe"});
    EXPECT_EQ(r.out, "      5000 1980-01-01 00:00:00 prog.exe\n" +
                         totals_line(5000, 1, stored_bytes(ws, {0})));
    EXPECT_EQ(r.err, "oxu: filename not matched: nothing*\n");
    EXPECT_EQ(r.status, 8);
}

TEST(OxuList, CommandLineAndArchiveErrors)
{
    Workspace ws = listing_archive();
    testsupport::write_file(ws / "plain.txt", std::string(100, 'x'));
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const std::vector<Case> cases = {
        {{}, "oxu: no subcommand given (see 'oxu --help')\n", 1},
        {{"frobnicate", "a.oxu"}, "oxu: unknown subcommand 'frobnicate' (see 'oxu --help')\n", 1},
        {{"list", "-x", "a.oxu"}, "oxu: unknown option '-x' (see 'oxu list --help')\n", 1},
        {{"list"}, "oxu: no archive named (see 'oxu list --help')\n", 1},
        {{"list", "missing.oxu"}, "oxu: missing.oxu: ", 5},
        {{"list", "plain.txt"}, "oxu: plain.txt: ", 4},
    };
    for (const Case &c : cases) {
        RunResult r = ws.run(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
    }

    RunResult help = ws.run({"list", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: oxu list", 0), 0u);
    RunResult version = ws.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("oxu ", 0), 0u);
}
