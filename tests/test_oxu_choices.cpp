// SPDX-License-Identifier: MIT
// oxu's choices beyond plain extraction: what happens to a file that exists
// (kept, replaced, replaced when older; never a directory or a link),
// exclusions and stripped names on every command, cat by patterns, a dry
// run, an archive from a pipe, and the comment and totals of a listing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "test_oxu_support.h"

using namespace oxutest;
using testsupport::RunResult;

namespace {

// Files of 2001 (old.txt), of 2030 (new.txt) and two levels down, with a
// comment.
Workspace choices_archive()
{
    std::vector<oxuw::MemberSpec> members = {
        directory_spec("top"),
        file_spec("top\\old.txt", text_bytes("archive old\n")),
        file_spec("top\\new.txt", text_bytes("archive new\n")),
        file_spec("top\\sub\\deep.c", text_bytes("int deep;\n")),
        file_spec("top\\sub\\deep.o", text_bytes("object\n")),
    };
    members[1].date = dos_date(2001, 1, 1);
    members[2].date = dos_date(2030, 1, 1);
    oxuw::WritePlan plan;
    plan.strict = false;  // top/sub without its directory entry
    plan.has_comment = true;
    plan.comment = text_bytes("The archive's comment.");
    return Workspace(members, plan);
}

std::string read_text(const std::string &path)
{
    return as_string(testsupport::read_file(path));
}

// Sets the modification time of `path` (2015-06-15 12:00 UTC).
void make_mid_2015(const std::string &path)
{
    const struct timespec times[2] = {{1434369600, 0}, {1434369600, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TEST(OxuChoices, ExistingFilesKeptReplacedOrUpdated)
{
    Workspace ws = choices_archive();
    ASSERT_EQ(ws.run({"extract", "-q", "-C", "out", "a.oxu"}).status, 0);
    // Both files now stand there, changed, with a time between the members'.
    for (const char *name : {"out/top/old.txt", "out/top/new.txt"}) {
        testsupport::write_file(ws / name, std::string("on disk\n"));
        make_mid_2015(ws / name);
    }

    // The default and --keep-old: left alone.
    for (const char *keep : {"-q", "--keep-old"}) {
        RunResult r = ws.run({"extract", keep, "-C", "out", "a.oxu", "top/*.txt"});
        EXPECT_EQ(r.err, "oxu: out/top/old.txt: exists, skipped\n"
                         "oxu: out/top/new.txt: exists, skipped\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_text(ws / "out/top/new.txt"), "on disk\n");
    }

    // -u: only the member newer than the file.
    RunResult r = ws.run({"extract", "-u", "-C", "out", "a.oxu", "top/*.txt"});
    EXPECT_EQ(r.err, "oxu: out/top/old.txt: exists, skipped\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_text(ws / "out/top/old.txt"), "on disk\n");
    EXPECT_EQ(read_text(ws / "out/top/new.txt"), "archive new\n");

    // -f: every file, through a temporary name that does not stay.
    r = ws.run({"extract", "-f", "-C", "out", "a.oxu", "top/*.txt"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_text(ws / "out/top/old.txt"), "archive old\n");
    EXPECT_EQ(testsupport::snapshot(ws / "out/top").size(), 5u);  // 4 files and sub

    // A link, a directory or a pipe at a member's name is never replaced,
    // and the link's target is never written.
    testsupport::write_file(ws / "target.txt", std::string("outside\n"));
    unlink((ws / "out/top/old.txt").c_str());
    ASSERT_EQ(symlink("../../target.txt", (ws / "out/top/old.txt").c_str()), 0);
    unlink((ws / "out/top/new.txt").c_str());
    ASSERT_EQ(mkdir((ws / "out/top/new.txt").c_str(), 0777), 0);
    unlink((ws / "out/top/sub/deep.c").c_str());
    ASSERT_EQ(mkfifo((ws / "out/top/sub/deep.c").c_str(), 0666), 0);
    r = ws.run({"extract", "-f", "-C", "out", "a.oxu", "top/*.txt", "top/sub/deep.c"});
    EXPECT_EQ(r.err, "oxu: out/top/old.txt: exists, skipped\n"
                     "oxu: out/top/new.txt: exists, skipped\n"
                     "oxu: out/top/sub/deep.c: exists, skipped\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_text(ws / "target.txt"), "outside\n");
    struct stat st;
    ASSERT_EQ(lstat((ws / "out/top/old.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(OxuChoices, ExcludeAndStripOnEveryCommand)
{
    Workspace ws = choices_archive();
    // list and test show the stored names; stripping passes over the
    // members that have no name left.
    RunResult r = ws.run({"list", "--no-comment", "--exclude", "*.o", "--exclude", "*old*",
                          "--strip-components", "2", "a.oxu"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "        10 1980-01-01 00:00:00 top/sub/deep.c\n");
    EXPECT_EQ(r.out.find("new.txt"), std::string::npos);  // only one component below top/
    EXPECT_EQ(ws.run({"test", "--exclude", "top/*", "a.oxu"}).out, "No errors detected\n");

    // extract drops the components.
    r = ws.run({"extract", "-q", "--strip-components=1", "--exclude=*.o", "-C", "s", "a.oxu"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testsupport::snapshot(ws / "s"),
              (std::map<std::string, std::string>{{"new.txt", "file archive new\n"},
                                                  {"old.txt", "file archive old\n"},
                                                  {"sub", "dir"},
                                                  {"sub/deep.c", "file int deep;\n"}}));

    // cat: names or patterns, in the order given; members that are passed
    // over are not found.
    r = ws.run({"cat", "--exclude", "*.o", "a.oxu", "top/sub/*", "top/old.txt", "top/sub/deep.o"});
    EXPECT_EQ(r.out, "int deep;\narchive old\n");
    EXPECT_EQ(r.err, "oxu: top/sub/deep.o: no such member\n");
    EXPECT_EQ(r.status, 8);
    r = ws.run({"cat", "a.oxu", "top/*.txt", "top"});
    EXPECT_EQ(r.out, "archive old\narchive new\n");
    EXPECT_EQ(r.err, "oxu: top: is a directory\n");
}

TEST(OxuChoices, DryRunSaysWhatItWouldMake)
{
    Workspace ws = choices_archive();
    RunResult r = ws.run({"extract", "-n", "-C", "out", "a.oxu"});
    EXPECT_EQ(r.out, "out/top/\nout/top/old.txt\nout/top/new.txt\nout/top/sub/deep.c\n"
                     "out/top/sub/deep.o\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(testsupport::path_exists(ws / "out"));

    ASSERT_EQ(ws.run({"extract", "-q", "-C", "out", "a.oxu", "top/old.txt"}).status, 0);
    make_mid_2015(ws / "out/top/old.txt");
    r = ws.run({"extract", "-n", "-u", "-C", "out", "a.oxu", "top/*.txt"});
    EXPECT_EQ(r.out, "out/top/new.txt\n");
    EXPECT_EQ(r.err, "oxu: out/top/old.txt: exists, skipped\n");
    r = ws.run({"extract", "-n", "-f", "-C", "out", "a.oxu", "top/*.txt"});
    EXPECT_EQ(r.out, "out/top/old.txt (replacing the existing file)\nout/top/new.txt\n");
    EXPECT_FALSE(testsupport::path_exists(ws / "out/top/new.txt"));
}

TEST(OxuChoices, ArchiveFromAPipe)
{
    Workspace ws = choices_archive();
    const std::string oxu = "'" + oxu_path() + "'";
    RunResult r = testsupport::run_shell("cat a.oxu | " + oxu + " list -", ws.dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ws.run({"list", "a.oxu"}).out);
    r = testsupport::run_shell("cat a.oxu | " + oxu + " cat /dev/stdin top/new.txt", ws.dir.path());
    EXPECT_EQ(r.out, "archive new\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // A named pipe whose writer comes later, and standard input redirected
    // from the file itself.
    ASSERT_EQ(mkfifo((ws / "pipe").c_str(), 0666), 0);
    r = testsupport::run_shell("(sleep 0; cat a.oxu > pipe) & " + oxu + " test pipe; wait",
                               ws.dir.path());
    EXPECT_EQ(r.out, "No errors detected\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = testsupport::run_shell(oxu + " extract -q -C out - < a.oxu", ws.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(ws / "out/top/sub/deep.c"), "int deep;\n");
    // Something that is no archive, through the pipe.
    r = testsupport::run_shell("echo hello | " + oxu + " list -", ws.dir.path());
    EXPECT_EQ(r.err.rfind("oxu: (standard input): ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 4);
}

TEST(OxuChoices, CommentAndTotals)
{
    Workspace ws = choices_archive();
    RunResult r = ws.run({"list", "a.oxu", "top/sub/*"});
    EXPECT_EQ(r.status, 0);
    const std::string head = "The archive's comment.\n\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find("        17 in 2 files, "), std::string::npos) << r.out;
    EXPECT_EQ(ws.run({"list", "--no-comment", "a.oxu", "top/sub/*"}).out,
              r.out.substr(head.size()));

    r = ws.run({"list", "--json", "a.oxu", "top/*.txt"});
    EXPECT_EQ(r.status, 0);
    const std::string first = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_EQ(first.rfind("{\"type\":\"archive\",\"name\":\"a.oxu\","
                          "\"comment\":\"The archive's comment.\",\"entries\":5,"
                          "\"files\":2,\"directories\":0,\"size\":24,\"stored_size\":",
                          0),
              0u)
        << first;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
    EXPECT_NE(ws.run({"list", "--json", "--no-comment", "a.oxu"}).out.find("\"comment\":null"),
              std::string::npos);
}
