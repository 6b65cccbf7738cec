// SPDX-License-Identifier: MIT
// oxu extract: patterns choose the members, the output folder and the
// directories on the way are created, modification times are the entries'
// (local time, read back with stat), nothing is overwritten or written
// outside; and the progress line, under a pseudo-terminal only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_oxu_support.h"

using namespace oxutest;
using testsupport::RunResult;

namespace {

// One hour east of UTC, two in summer: local time differs from UTC.
const char test_zone[] = "XET-1XEST,M3.5.0,M10.5.0/3";

struct MemberTime {
    const char *name;
    uint16_t date, time;
};

Workspace tree_archive()
{
    std::vector<oxuw::MemberSpec> members = {
        directory_spec("docs"),
        directory_spec("docs\\sub"),
        file_spec("docs\\a.txt", text_bytes("alpha\n")),
        file_spec("docs\\sub\\b.txt", text_bytes(std::string(20000, 'b'))),
        file_spec("top.txt", text_bytes("top\n")),
        file_spec("src\\x.c", text_bytes("int x;\n")),  // no directory entry for src
    };
    const MemberTime times[] = {
        {"docs", dos_date(2001, 2, 3), dos_time(4, 5, 6)},
        {"docs\\sub", dos_date(2010, 7, 14), dos_time(23, 59, 58)},
        {"docs\\a.txt", dos_date(1999, 12, 31), dos_time(12, 0, 0)},
        {"docs\\sub\\b.txt", dos_date(2024, 7, 15), dos_time(12, 0, 0)},
        {"top.txt", dos_date(2024, 1, 15), dos_time(12, 0, 0)},
        {"src\\x.c", dos_date(2020, 3, 29), dos_time(1, 30, 0)},
    };
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].date = times[i].date;
        members[i].time = times[i].time;
    }
    oxuw::WritePlan plan;
    plan.block_size = 4096;
    plan.strict = false;  // src/x.c without its directory entry
    return Workspace(members, plan);
}

// The entry's time as a point in time, taken as local time in test_zone.
std::time_t entry_time(const oxuw::MemberSpec &m)
{
    const char *saved = std::getenv("TZ");
    const std::string saved_tz = saved ? saved : "";
    setenv("TZ", test_zone, 1);
    tzset();
    std::tm fields{};
    fields.tm_year = (m.date >> 9) + 80;
    fields.tm_mon = ((m.date >> 5) & 15) - 1;
    fields.tm_mday = m.date & 31;
    fields.tm_hour = m.time >> 11;
    fields.tm_min = (m.time >> 5) & 63;
    fields.tm_sec = (m.time & 31) * 2;
    fields.tm_isdst = -1;
    const std::time_t point = std::mktime(&fields);
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return point;
}

std::time_t modified(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

RunResult run_in_zone(const Workspace &ws, const std::string &args)
{
    return testsupport::run_shell(
        std::string("TZ='") + test_zone + "' '" + oxu_path() + "' " + args, ws.dir.path());
}

}  // namespace

TEST(OxuExtract, PatternsFolderAndTimes)
{
    Workspace ws = tree_archive();
    RunResult r = run_in_zone(ws, "extract -C out/new/deep a.oxu 'docs/*' 'src/*'");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    const std::string out = ws / "out/new/deep";
    EXPECT_EQ(testsupport::read_file(out + "/docs/a.txt"), ws.members[2].data);
    EXPECT_EQ(testsupport::read_file(out + "/docs/sub/b.txt"), ws.members[3].data);
    EXPECT_EQ(testsupport::read_file(out + "/src/x.c"), ws.members[5].data);
    EXPECT_FALSE(testsupport::path_exists(out + "/top.txt"));

    // Files and the chosen directory entry carry their entries' times, the
    // directory's set after its contents were written.
    EXPECT_EQ(modified(out + "/docs/a.txt"), entry_time(ws.members[2]));
    EXPECT_EQ(modified(out + "/docs/sub/b.txt"), entry_time(ws.members[3]));
    EXPECT_EQ(modified(out + "/src/x.c"), entry_time(ws.members[5]));
    EXPECT_EQ(modified(out + "/docs/sub"), entry_time(ws.members[1]));

    // A second run overwrites nothing.
    r = run_in_zone(ws, "extract -C out/new/deep a.oxu 'docs/*'");
    EXPECT_EQ(r.err, "oxu: out/new/deep/docs/a.txt: exists, skipped\n"
                     "oxu: out/new/deep/docs/sub/b.txt: exists, skipped\n")
        << r.err;
    EXPECT_EQ(r.status, 0);
}

TEST(OxuExtract, WholeArchiveWithoutTimesAndUnsafeNames)
{
    Workspace ws = tree_archive();
    const std::time_t before = std::time(nullptr);
    RunResult r = ws.run({"extract", "--no-times", "-q", "-C", "all", "a.oxu"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testsupport::read_file(ws / "all/top.txt"), ws.members[4].data);
    EXPECT_GE(modified(ws / "all/top.txt"), before);
    EXPECT_GE(modified(ws / "all/docs"), before);

    std::vector<oxuw::MemberSpec> members = {
        file_spec("..\\evil.txt", text_bytes("out\n")),
        file_spec("fine.txt", text_bytes("in\n")),
    };
    oxuw::WritePlan plan;
    plan.strict = false;  // a name the writer would not make
    Workspace unsafe(members, plan);
    r = unsafe.run({"extract", "-C", "in", "a.oxu"});
    EXPECT_EQ(r.err.rfind("oxu: ", 0), 0u);
    EXPECT_NE(r.err.find("unsafe name, skipped\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 7);
    EXPECT_FALSE(testsupport::path_exists(unsafe / "evil.txt"));
    EXPECT_EQ(testsupport::read_file(unsafe / "in/fine.txt"), members[1].data);
}

// The progress line under a pseudo-terminal, with its delay set to nothing
// (OXU_PROGRESS_DELAY=0), so that it shows however fast the run is; its
// timing is checked with a clock of the test's own (OxuProgress).
TEST(OxuExtract, ProgressOnATerminalOnly)
{
    std::vector<oxuw::MemberSpec> members;
    for (size_t i = 0; i < 16; ++i)
        members.push_back(file_spec("m" + std::to_string(i), code_bytes(64 * 1024, i)));
    oxuw::WritePlan plan;
    plan.block_size = 64 * 1024;
    Workspace ws(members, plan);

    const char script[] = R"PY(
import os, pty, subprocess, sys
master, slave = pty.openpty()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=slave)
os.close(slave)
seen = b""
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
sys.stdout.buffer.write(seen)
sys.exit(child.wait())
)PY";
    testsupport::write_file(ws / "watch_tty.py", script);
    RunResult r = testsupport::run_program(
        "/usr/bin/env",
        {"OXU_PROGRESS_DELAY=0", "python3", "watch_tty.py", oxu_path(), "test", "a.oxu"},
        ws.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Drawn in place with the share and the amounts, and wiped at the end.
    EXPECT_EQ(r.out.rfind('\r', 0), 0u) << r.out;
    EXPECT_NE(r.out.find("% "), std::string::npos) << r.out;
    const size_t of = r.out.rfind(" of 1.0 MiB");
    EXPECT_NE(of, std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.back(), '\r');
    const size_t wipe = r.out.rfind('\r', r.out.size() - 2);
    EXPECT_GT(wipe, of);
    EXPECT_EQ(r.out.find_first_not_of(' ', wipe + 1), r.out.size() - 1);
    // Not with -q.
    r = testsupport::run_program(
        "/usr/bin/env",
        {"OXU_PROGRESS_DELAY=0", "python3", "watch_tty.py", oxu_path(), "test", "-q", "a.oxu"},
        ws.dir.path());
    EXPECT_EQ(r.out, "");

    // Through a pipe: never.
    r = testsupport::run_shell("OXU_PROGRESS_DELAY=0 '" + oxu_path() + "' test a.oxu 2>&1 | cat",
                               ws.dir.path());
    EXPECT_EQ(r.out, "No errors detected\n");
    EXPECT_EQ(r.status, 0);
}
